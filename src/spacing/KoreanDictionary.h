#pragma once
// The Korean dictionary (hunspell-ko) through libhunspell: whether a word,
// as one eojeol with its particles and endings, is spelled right. hunspell-ko
// accepts a whole eojeol through its affix rules.
//
// Hunspell itself is not thread-safe: one object serves every thread behind
// a lock. Loading the dictionary takes a while (its affix file is large), so
// the program loads it once, at the first use (shared()).

#include <QString>
#include <QStringView>

#include <memory>
#include <mutex>

class Hunspell;

namespace xp {

class KoreanDictionary {
public:
    // Loads ko.aff and ko.dic from folder; nullptr when they are not there
    // or cannot be read.
    static std::shared_ptr<KoreanDictionary> load(const QString& folder);

    // The folder the program takes the dictionary from: a "hunspell" folder
    // beside the executable first, then (not on Windows) the system's
    // (/usr/share/hunspell); empty when neither holds it.
    static QString find_folder();

    // The process's dictionary from find_folder(), loaded at the first call
    // (thread-safe); nullptr when there is none.
    static std::shared_ptr<KoreanDictionary> shared();

    ~KoreanDictionary();
    KoreanDictionary(const KoreanDictionary&) = delete;
    KoreanDictionary& operator=(const KoreanDictionary&) = delete;

    // Whether the dictionary accepts word. Any thread.
    bool accepts(QStringView word) const;

private:
    explicit KoreanDictionary(std::unique_ptr<Hunspell> hunspell);

    mutable std::mutex mutex_;
    std::unique_ptr<Hunspell> hunspell_;
};

} // namespace xp
