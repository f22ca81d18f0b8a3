#pragma once
// Counts of words and word pairs that stand wholly inside a line of a
// document, for the local judge's document evidence.
//
// A word is a run of characters between two whitespace characters; inline
// span tags inside a line are no boundary (a producer sets Latin letters and
// Hangul, or a coloured letter, in spans of their own: "XeTeX</span><span
// ...>과" is one word "XeTeX과"), any other tag is. The words at the start or
// end of a line, words that touch another tag, and the words inside or
// touching spacing markers (the line-edge words that questions are made of,
// and verdicts already given) are never counted. Words are compared by their
// core (word_core: brackets, quotes and sentence marks trimmed); a pair
// counts two such words with only whitespace between them, the first without
// closing and the second without opening punctuation.
//
// Only the words and pairs registered before the scan are counted, so the
// index stays small and the scan does one lookup per word.

#include "spacing/HashTables.h"

#include <QString>
#include <QStringView>

#include <atomic>
#include <deque>
#include <vector>

namespace xp {

class DocumentIndex {
public:
    // Registering returns an id to read the count by after the scan (-1
    // for an empty core, whose count is 0); the same core gets the same id.
    // A word (by its core) to count:
    int add_word(QStringView word);
    // the joined form first + second (its core):
    int add_joined(QStringView first, QStringView second);
    // the pair: first then second, with whitespace between:
    void add_pair(QStringView first, QStringView second);
    // a prefix: words that begin with it and go on for one to three more
    // characters are counted ("시작하" in "시작하는").
    int add_prefix(const QString& prefix);

    // The count of a registered word or joined form, by id.
    int count(int id) const { return id < 0 ? 0 : counts_[size_t(id)]; }
    // The core registered under id.
    QStringView core(int id) const { return id < 0 ? QStringView() : cores_[size_t(id)]; }
    int pair_count(int first_id, int second_id) const;
    int prefix_count(int prefix_id) const { return prefix_id < 0 ? 0 : prefix_counts_[size_t(prefix_id)]; }

    // Counts the registered words and pairs in document. False when running
    // was given and found cleared (the counts are then incomplete).
    bool scan(QStringView document, const std::atomic<bool>* running = nullptr);

    int word_count(QStringView word) const;
    int joined_count(QStringView first, QStringView second) const;
    int pair_count(QStringView first, QStringView second) const;
    // In-line pairs of a word ending in a Latin letter or a digit and a bare
    // particle or counter after it ("LibreOffice 의", "10 개"): a document
    // that writes them apart does so on purpose.
    int apart_after_latin_or_digit() const { return apart_after_latin_or_digit_; }
    // In-line bare particles after a Hangul word ("아이콘 을"): the document
    // has lost something between them (an image, a field).
    int particles_apart() const { return particles_apart_; }
    // In-line forms of 하다 and 되다 after a bare Hangul word ("다운로드
    // 하거나"): the writer sets derived verbs apart.
    int derived_verbs_apart() const { return derived_verbs_apart_; }

private:
    int id_of(QStringView core) const;
    int register_core(QStringView core);
    void count_token(QStringView token, bool& have_previous, int& previous_id, char16_t& previous_end, bool& previous_hangul,
                     bool& previous_bare);

    WordTable ids_;
    std::deque<QString> owned_;   // joined forms the keys of ids_ point into
    std::vector<int> counts_;
    std::vector<QStringView> cores_;
    std::vector<bool> first_of_pair_;
    PairTable pairs_;
    WordTable prefixes_;
    std::vector<int> prefix_counts_;
    // The first two characters of the registered prefixes, hashed into a
    // bit set: most words begin like none of them and are passed at once.
    std::vector<quint64> prefix_starts_;
    int apart_after_latin_or_digit_ = 0;
    int particles_apart_ = 0;
    int derived_verbs_apart_ = 0;
};

} // namespace xp
