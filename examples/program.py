def price(item, count):
    unit = {'tea': 3, 'cake': 5}[item]
    return unit * count


def bill(order):
    total = 0
    for item, count in order:
        total += price(item, count)
    return total
