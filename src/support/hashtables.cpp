#include "support/hashtables.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kInitialBuckets = 4;
constexpr uint32_t kEntriesPerBucket = 3;

uint32_t HT_HashString(const char *key) {
    uint32_t hash = 0;
    for (; *key; ++key)
        hash = hash * 9 + static_cast<uint32_t>(static_cast<signed char>(*key));
    return hash;
}

uint32_t bucket_index(const HT_HashTable *table, const void *key) {
    if (table->key_type == kStringKeys)
        return HT_HashString(static_cast<const char *>(key)) & table->mask;
    int32_t sum = 0;
    for (int32_t i = 0; i < table->key_type; ++i)
        sum += static_cast<const signed char *>(key)[i];
    // The mask keeps no bit above bit 29 of the product, so its sign does not matter.
    return (static_cast<uint32_t>(sum) * 1103515245U >> table->down_shift) & table->mask;
}

void link_entry(HT_HashTable *table, HT_HashEntry *entry) {
    entry->bucket = &table->buckets[bucket_index(table, entry->key)];
    entry->next = *entry->bucket;
    *entry->bucket = entry;
}

// A table that cannot grow stays as it is and tries again at the next insertion.
void HT_RebuildTable(HT_HashTable *table) {
    HT_HashEntry **old_buckets = table->buckets;
    uint32_t old_count = table->num_buckets;
    void *grown = calloc(size_t{4} * old_count, sizeof(void *));
    if (!grown)
        return;

    table->buckets = static_cast<HT_HashEntry **>(grown);
    table->num_buckets *= 4;
    table->rebuild_size *= 4;
    table->down_shift -= 2;
    table->mask = table->mask * 4 + 3;
    for (uint32_t i = 0; i < old_count; ++i) {
        while (HT_HashEntry *entry = old_buckets[i]) {
            old_buckets[i] = entry->next;
            link_entry(table, entry);
        }
    }
    if (old_buckets != table->static_buckets)
        free(old_buckets);
}

HT_HashEntry *insert_entry(HT_HashTable *table, const void *key, size_t key_size) {
    auto *entry = static_cast<HT_HashEntry *>(malloc(sizeof(HT_HashEntry) + key_size));
    if (!entry)
        return nullptr;
    entry->table = table;
    entry->value = nullptr;
    memcpy(entry->key, key, key_size);
    link_entry(table, entry);
    if (++table->num_entries >= table->rebuild_size)
        HT_RebuildTable(table);
    return entry;
}

HT_HashEntry *HT_StringFind(HT_HashTable *table, const void *key) {
    HT_HashEntry *entry = table->buckets[bucket_index(table, key)];
    while (entry && strcmp(entry->key, static_cast<const char *>(key)) != 0)
        entry = entry->next;
    return entry;
}

HT_HashEntry *HT_ArrayFind(HT_HashTable *table, const void *key) {
    HT_HashEntry *entry = table->buckets[bucket_index(table, key)];
    while (entry && memcmp(entry->key, key, table->key_type) != 0)
        entry = entry->next;
    return entry;
}

HT_HashEntry *HT_StringCreate(HT_HashTable *table, const void *key, int *is_new) {
    HT_HashEntry *entry = HT_StringFind(table, key);
    *is_new = !entry;
    return entry ? entry : insert_entry(table, key, strlen(static_cast<const char *>(key)) + 1);
}

HT_HashEntry *HT_ArrayCreate(HT_HashTable *table, const void *key, int *is_new) {
    HT_HashEntry *entry = HT_ArrayFind(table, key);
    *is_new = !entry;
    return entry ? entry : insert_entry(table, key, table->key_type);
}

HT_HashEntry *HT_BogusFind(HT_HashTable *, const void *) {
    return nullptr;
}

HT_HashEntry *HT_BogusCreate(HT_HashTable *, const void *, int *) {
    return nullptr;
}

} // namespace

void HT_InitHashTable(HT_HashTable *table, int32_t key_type) {
    *table = {};
    table->buckets = table->static_buckets;
    table->num_buckets = kInitialBuckets;
    table->rebuild_size = kInitialBuckets * kEntriesPerBucket;
    table->down_shift = 28;
    table->mask = kInitialBuckets - 1;
    table->key_type = key_type;
    table->find_proc = key_type == kStringKeys ? HT_StringFind : HT_ArrayFind;
    table->create_proc = key_type == kStringKeys ? HT_StringCreate : HT_ArrayCreate;
}

void HT_DeleteHashEntry(HT_HashEntry *entry) {
    HT_HashEntry **link = entry->bucket;
    while (*link != entry)
        link = &(*link)->next;
    *link = entry->next;
    --entry->table->num_entries;
    free(entry);
}

void HT_DeallocHashEntry(HT_HashEntry *entry) {
    free(entry->value);
    HT_DeleteHashEntry(entry);
}

void HT_DeleteHashTable(HT_HashTable *table) {
    HT_HashSearch search;
    for (auto *entry = HT_FirstHashEntry(table, &search); entry; entry = HT_NextHashEntry(&search))
        free(entry);
    if (table->buckets != table->static_buckets)
        free(table->buckets);
    table->find_proc = HT_BogusFind;
    table->create_proc = HT_BogusCreate;
}

void HT_DeallocHashTable(HT_HashTable *table) {
    HT_ForEach<void>(table, free);
    HT_DeleteHashTable(table);
}

HT_HashEntry *HT_FirstHashEntry(HT_HashTable *table, HT_HashSearch *search) {
    *search = {table, 0, nullptr};
    return HT_NextHashEntry(search);
}

HT_HashEntry *HT_NextHashEntry(HT_HashSearch *search) {
    while (!search->next_entry) {
        if (search->next_index >= search->table->num_buckets)
            return nullptr;
        search->next_entry = search->table->buckets[search->next_index++];
    }
    HT_HashEntry *entry = search->next_entry;
    search->next_entry = entry->next;
    return entry;
}

char *HT_HashStats(HT_HashTable *table) {
    constexpr int kLongChain = 10;
    constexpr size_t kSize = 900;

    int counts[kLongChain + 1] = {};
    double average = 0.0;
    for (uint32_t i = 0; i < table->num_buckets; ++i) {
        int length = 0;
        for (HT_HashEntry *entry = table->buckets[i]; entry; entry = entry->next)
            ++length;
        ++counts[length < kLongChain ? length : kLongChain];
        if (length > 0)
            average += (length + 1.0) * (static_cast<double>(length) / table->num_entries) / 2.0;
    }

    auto *text = static_cast<char *>(malloc(kSize));
    if (!text)
        return nullptr;
    int used = snprintf(text, kSize, "%d entries in table, %d buckets\n",
                        static_cast<int>(table->num_entries), static_cast<int>(table->num_buckets));
    for (int length = 0; length < kLongChain; ++length)
        used += snprintf(text + used, kSize - used, "number of buckets with %d entries: %d\n",
                         length, counts[length]);
    snprintf(text + used, kSize - used,
             "number of buckets with %d or more entries: %d\n"
             "average search distance for entry: %.1f",
             kLongChain, counts[kLongChain], average);
    return text;
}
