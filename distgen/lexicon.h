// The word material of generated bases: phrase pools from which sentences,
// titles and headings of legal-looking Russian texts are assembled, and the
// names of the classifier trees. Everything is held in cp866, the code page
// of texts inside a base.
//
// Each phrase knows the context words it contains (word ids into words()),
// so a document's context words are the union of its phrases' words and no
// text is tokenised twice. A context word is a run of at least three
// letters, lowered, cut to the eight bytes a "Context" key holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::distgen {

struct Phrase {
  std::string text;              // cp866
  std::vector<uint16_t> words;   // context word ids, in text order
};

using Pool = std::vector<Phrase>;

// A context word of a cp866 text, as its key bytes (at most 8, lowered).
// Calls `f` for each word of at least three letters.
template <typename F>
void forEachWord(std::string_view text, F&& f);

class Lexicon {
 public:
  static const Lexicon& get();

  // Context word key bytes by id.
  const std::vector<std::string>& words() const { return words_; }
  // The id of a context word key, -1 when the lexicon lacks it.
  int lookup(const std::string& key) const;
  // The ids of the context words of a cp866 text that the lexicon knows.
  void wordsOf(std::string_view text, std::vector<uint16_t>& out) const;

  // Sentence material.
  Pool subjects;        // "налогоплательщик" (lower case, nominative)
  Pool modals;          // "обязан", "вправе"
  Pool actions;         // "представить налоговую декларацию"
  Pool circumstances;   // "в течение десяти дней"
  Pool nouns;           // "сумма налога" (nominative, subject of a passive)
  Pool passives;        // "определяется"
  Pool refOpeners;      // "В соответствии со статьей"
  Pool lawsGenitive;    // "Налогового кодекса Российской Федерации"
  Pool courtSubjects;   // "Арбитражный суд"
  Pool courtVerbs;      // "пришел к выводу о том, что"
  Pool commentOpeners;  // "Следует отметить, что"
  Pool topicsGenitive;  // "исчисления и уплаты налога на прибыль"
  Pool topicsPrepositional;  // "налоге на прибыль организаций"
  Pool approvals;       // "Положения о порядке", "Инструкции о порядке"
  Pool chapterTitles;   // "Общие положения"
  Pool articleTitles;   // "Порядок исчисления налога"
  Pool formFields;      // "Место нахождения"
  Pool terms;           // dictionary terms
  Pool englishTerms;    // ASCII translations, index-parallel to terms
  Pool definitions;     // "денежные средства, предназначенные для"
  Pool surnames;        // "ПЕТРОВ"
  Pool cities;          // "Москва"
  Pool fixed;           // words of fixed headings and formulas
  Pool organizations;   // ООО "Ремстройсервис": the long tail of context words

 private:
  Lexicon();
  Pool make(std::initializer_list<const char*> utf8);
  uint16_t wordId(const std::string& key);

  std::vector<std::string> words_;
  std::vector<std::pair<std::string, uint16_t>> index_;  // sorted by key
};

// ---- inline -------------------------------------------------------------------

uint8_t lowerForWord(uint8_t c);
bool letterForWord(uint8_t c);

template <typename F>
void forEachWord(std::string_view text, F&& f) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !letterForWord(uint8_t(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && letterForWord(uint8_t(text[i]))) ++i;
    if (i - start >= 3) {
      std::string key;
      for (size_t k = start; k < i && key.size() < 8; ++k) key.push_back(char(lowerForWord(uint8_t(text[k]))));
      f(key);
    }
  }
}

}  // namespace veltra::distgen
