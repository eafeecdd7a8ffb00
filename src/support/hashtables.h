// Chained hash tables with text or fixed-width keys and one untyped value per entry.
//
// A table is embedded in its owner's record and must not be moved. It owns its entries, never
// what their values point to. Nothing here calls the interpreter; every failure is a null result.
#pragma once

#include <cstdint>

struct HT_HashTable;

struct HT_HashEntry {
    HT_HashEntry *next;
    HT_HashTable *table;
    HT_HashEntry **bucket;
    void *value;
    char key[]; // allocated with the entry
};

// The key type is kStringKeys or the width of a key in bytes, 4 at the least.
constexpr int32_t kStringKeys = 0;
constexpr int32_t kIntKeys = sizeof(int32_t);
constexpr int32_t kPointerKeys = sizeof(void *);

struct HT_HashTable {
    HT_HashEntry **buckets;
    HT_HashEntry *static_buckets[4];
    uint32_t num_buckets;
    uint32_t num_entries;
    uint32_t rebuild_size;
    int32_t down_shift;
    uint32_t mask;
    int32_t key_type;
    HT_HashEntry *(*find_proc)(HT_HashTable *table, const void *key);
    HT_HashEntry *(*create_proc)(HT_HashTable *table, const void *key, int *is_new);
};

struct HT_HashSearch {
    HT_HashTable *table;
    uint32_t next_index;
    HT_HashEntry *next_entry;
};

void HT_InitHashTable(HT_HashTable *table, int32_t key_type);

// The Dealloc forms also free the values. A deleted table finds and creates nothing until it is
// initialised again.
void HT_DeleteHashEntry(HT_HashEntry *entry);
void HT_DeallocHashEntry(HT_HashEntry *entry);
void HT_DeleteHashTable(HT_HashTable *table);
void HT_DeallocHashTable(HT_HashTable *table);

// During an iteration the only change allowed is to delete the entry just handed out.
HT_HashEntry *HT_FirstHashEntry(HT_HashTable *table, HT_HashSearch *search);
HT_HashEntry *HT_NextHashEntry(HT_HashSearch *search);

// A description of the chain lengths, which the caller frees; or null.
char *HT_HashStats(HT_HashTable *table);

// A fixed-width key is passed by its address.
inline HT_HashEntry *HT_Find(HT_HashTable *table, const void *key) {
    return table->find_proc(table, key);
}

inline HT_HashEntry *HT_FindOrCreate(HT_HashTable *table, const void *key) {
    int is_new = 0;
    return table->create_proc(table, key, &is_new);
}

// The value under a key, or null.
template <typename Value>
Value *HT_Value(HT_HashTable *table, const void *key) {
    HT_HashEntry *entry = HT_Find(table, key);
    return entry ? static_cast<Value *>(entry->value) : nullptr;
}

// For tables whose values are numbers held in the slot itself.
inline intptr_t HT_Number(const HT_HashEntry *entry) {
    return reinterpret_cast<intptr_t>(entry->value);
}

inline bool HT_SetNumber(HT_HashTable *table, const void *key, intptr_t number) {
    HT_HashEntry *entry = HT_FindOrCreate(table, key);
    if (entry)
        entry->value = reinterpret_cast<void *>(number);
    return entry != nullptr;
}

inline void HT_Remove(HT_HashTable *table, const void *key) {
    if (HT_HashEntry *entry = HT_Find(table, key))
        HT_DeleteHashEntry(entry);
}

// Empties a live table and leaves it ready for use.
inline void HT_Clear(HT_HashTable *table) {
    HT_DeleteHashTable(table);
    HT_InitHashTable(table, table->key_type);
}

// Calls visit with the value of every entry, in iteration order.
template <typename Value, typename Visit>
void HT_ForEach(HT_HashTable *table, Visit visit) {
    HT_HashSearch search;
    for (auto *entry = HT_FirstHashEntry(table, &search); entry; entry = HT_NextHashEntry(&search))
        visit(static_cast<Value *>(entry->value));
}

// For tables whose values are chains of records linked by `next`, newest first. An entry exists
// only while its chain is not empty.
template <typename Record>
bool HT_Push(HT_HashTable *table, const void *key, Record *record) {
    HT_HashEntry *entry = HT_FindOrCreate(table, key);
    if (!entry)
        return false;
    record->next = static_cast<Record *>(entry->value);
    entry->value = record;
    return true;
}

template <typename Record>
void HT_Unlink(HT_HashTable *table, const void *key, Record *record) {
    HT_HashEntry *entry = HT_Find(table, key);
    if (!entry)
        return;
    auto *head = static_cast<Record *>(entry->value);
    for (Record **link = &head; *link; link = &(*link)->next) {
        if (*link == record) {
            *link = record->next;
            break;
        }
    }
    entry->value = head;
    if (!head)
        HT_DeleteHashEntry(entry);
}

// Empties such a table and only then disposes of the records, so dispose may use the table.
template <typename Record, typename Dispose>
void HT_Drain(HT_HashTable *table, Dispose dispose) {
    Record *all = nullptr;
    Record **end = &all;
    HT_ForEach<Record>(table, [&](Record *chain) {
        for (*end = chain; *end;)
            end = &(*end)->next;
    });
    HT_Clear(table);
    while (Record *record = all) {
        all = record->next;
        dispose(record);
    }
}
