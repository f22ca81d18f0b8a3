#pragma once
// Open-addressing hash tables for the document index: the scan looks up
// every word of a document, so lookups must be cheap (one multiply per
// character to hash, one probe in most cases, no allocation).
//
// WordTable maps words (views into text that outlives the table) to
// numbers; PairTable maps 64-bit keys to counts.

#include <QStringView>

#include <cstdint>
#include <cstring>
#include <vector>

namespace xp {

class WordTable {
public:
    static constexpr int kAbsent = -1;

    static std::uint64_t hash(QStringView word) noexcept
    {
        std::uint64_t h = 0x9E3779B97F4A7C15ull ^ std::uint64_t(word.size());
        for (QChar c : word) h = (h ^ c.unicode()) * 0x100000001B3ull;
        return h ^ (h >> 31);
    }

    // The number stored for word, or kAbsent.
    int find(QStringView word) const noexcept
    {
        if (slots_.empty()) return kAbsent;
        const std::uint64_t h = hash(word);
        for (size_t i = size_t(h) & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (!s.data) return kAbsent;
            if (s.hash == h && s.size == size_t(word.size()) &&
                std::memcmp(s.data, word.data(), size_t(word.size()) * sizeof(QChar)) == 0)
                return s.value;
        }
    }

    // Stores value for word unless word is there already; returns the
    // number stored for it. word's characters must outlive the table.
    int insert(QStringView word, int value)
    {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        const std::uint64_t h = hash(word);
        for (size_t i = size_t(h) & mask_;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (!s.data) {
                s = Slot{word.data(), size_t(word.size()), h, value};
                ++count_;
                return value;
            }
            if (s.hash == h && s.size == size_t(word.size()) &&
                std::memcmp(s.data, word.data(), size_t(word.size()) * sizeof(QChar)) == 0)
                return s.value;
        }
    }

    bool empty() const noexcept { return count_ == 0; }

private:
    struct Slot {
        const QChar* data = nullptr;
        size_t size = 0;
        std::uint64_t hash = 0;
        int value = 0;
    };

    void grow()
    {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        mask_ = slots_.size() - 1;
        for (const Slot& s : old) {
            if (!s.data) continue;
            size_t i = size_t(s.hash) & mask_;
            while (slots_[i].data) i = (i + 1) & mask_;
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t count_ = 0;
};

class PairTable {
public:
    // The count of key, or nullptr where key was never added.
    int* find(std::uint64_t key) noexcept
    {
        if (slots_.empty()) return nullptr;
        for (size_t i = spread(key) & mask_;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (!s.used) return nullptr;
            if (s.key == key) return &s.count;
        }
    }
    int count(std::uint64_t key) const noexcept { return const_cast<PairTable*>(this)->find_or_zero(key); }

    // Adds key with a count of 0 unless it is there.
    void add(std::uint64_t key)
    {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        for (size_t i = spread(key) & mask_;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (!s.used) {
                s = Slot{key, 0, true};
                ++count_;
                return;
            }
            if (s.key == key) return;
        }
    }

private:
    struct Slot {
        std::uint64_t key = 0;
        int count = 0;
        bool used = false;
    };

    static std::uint64_t spread(std::uint64_t key) noexcept
    {
        key *= 0x9E3779B97F4A7C15ull;
        return key ^ (key >> 29);
    }
    int find_or_zero(std::uint64_t key) noexcept
    {
        const int* c = find(key);
        return c ? *c : 0;
    }

    void grow()
    {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        mask_ = slots_.size() - 1;
        for (const Slot& s : old) {
            if (!s.used) continue;
            size_t i = spread(s.key) & mask_;
            while (slots_[i].used) i = (i + 1) & mask_;
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t count_ = 0;
};

} // namespace xp
