#pragma once
// Counts of words and word pairs that stand wholly inside a line of a
// document, for the local judge's document evidence.
//
// A word is a run of characters between two whitespace characters; the
// words at the start or end of a line, words that touch a tag, and the words
// inside spacing markers (the line-edge words that questions are made of,
// and verdicts already given) are never counted. Words are compared by their
// core (word_core: brackets, quotes and sentence marks trimmed); a pair
// counts two such words with only whitespace between them, the first without
// closing and the second without opening punctuation.
//
// Only the words and pairs registered before the scan are counted, so the
// index stays small and the scan does one lookup per word.

#include <QHash>
#include <QString>
#include <QStringView>

#include <atomic>
#include <deque>
#include <vector>

namespace xp {

class DocumentIndex {
public:
    // Registers a word (by its core) to count.
    void add_word(QStringView word);
    // Registers the joined form first + second (its core) to count.
    void add_joined(QStringView first, QStringView second);
    // Registers the pair: first then second, with whitespace between.
    void add_pair(QStringView first, QStringView second);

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

    QHash<QStringView, int> ids_;
    std::deque<QString> owned_;   // joined forms the keys of ids_ point into
    std::vector<int> counts_;
    std::vector<bool> first_of_pair_;
    QHash<quint64, int> pairs_;
    int apart_after_latin_or_digit_ = 0;
    int particles_apart_ = 0;
    int derived_verbs_apart_ = 0;
};

} // namespace xp
