/*
 * Builds one document's text in memory as packed pages, with its block records, sub-names and
 * context words. TextMaker::make() empties the output, lets a DocText choose a layout by style and
 * send paragraphs through a BlockPacker, then finishes the packer and reduces the word ids to a
 * sorted distinct list. The byte and paragraph counts in TextOut are shared state: the packer
 * raises them, and DocText reads them to see how much is left to write, when to stop gathering
 * words and where a sub-name starts. Random choices come from one stream per document, so the
 * order of draws decides the text.
 */
#include "distgen/text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "distgen/cp866.h"
#include "distgen/lexicon.h"
#include "distgen/rng.h"
#include "storage/documents/document_format.h"

namespace veltra::distgen {

namespace sd = veltra::storage;

// One TextOut can serve many documents in turn, so a field added to it must be reset here too, or
// it carries over from the previous document.
void TextOut::clear() {
  pages.clear();
  blocks.clear();
  paragraphs = 0;
  textBytes = 0;
  subNames.clear();
  words.clear();
}

// ---- blocks --------------------------------------------------------------------------

// The paragraph data head of text paragraphs: the text starts 8 bytes into
// the record (3-byte record head, 5-byte data head).
constexpr uint8_t kTextHead[5] = {8, 0, 0, 0, 0};

// The counts move only after the packer has given room, so a refused paragraph leaves the
// paragraph numbers used by sub-names in step with what is stored.
void BlockPacker::addRaw(uint8_t type, const uint8_t* data, int n) {
  uint8_t* room = blocks_.add(type, n);
  if (!room) return;
  std::memcpy(room, data, size_t(n));
  out_.textBytes += n;
  ++out_.paragraphs;
}

void BlockPacker::addText(uint8_t type, std::string_view text) {
  // A paragraph never outgrows a block.
  const size_t most = size_t(sd::kMaxBlockText - sd::kParaHeadSize - sizeof(kTextHead) - 1);
  // The text is cp866, one byte per character, so a cut at any byte leaves whole characters.
  if (text.size() > most) text = text.substr(0, most);
  // Head and NUL count as data: a text of 10 bytes gives n = 5 + 10 + 1 = 16, and textBytes grows
  // by 16.
  const int n = int(sizeof(kTextHead) + text.size() + 1);
  uint8_t* room = blocks_.add(type, n);
  if (!room) return;
  std::memcpy(room, kTextHead, sizeof(kTextHead));
  std::memcpy(room + sizeof(kTextHead), text.data(), text.size());
  room[n - 1] = 0;
  out_.textBytes += n;
  ++out_.paragraphs;
}

void BlockPacker::finish() {
  (void)blocks_.finish();
  // Read only after blocks_.finish(), so that the records include the block packed last.
  out_.blocks = blocks_.blockRecords();
}

// Appends in the order of the calls and only in whole pages; TextOut::pageCount() divides by the
// page size and relies on that.
bool BlockPacker::writeBlock(const uint8_t* pages, int count) {
  out_.pages.insert(out_.pages.end(), pages, pages + size_t(count) * sd::kNdtPageSize);
  return true;
}

// ---- texts ---------------------------------------------------------------------------

namespace {

// Context words are taken from the first bytes of a text only.
constexpr int64_t kContextLimit = 8192;

// UTF-8 here, indexed by month - 1 and converted where a date is written.
const char* const kMonthsGenitive[] = {"января", "февраля", "марта", "апреля", "мая", "июня", "июля", "августа",
                                       "сентября", "октября", "ноября", "декабря"};

// Fixed formulas in cp866, converted once.
struct Fixed {
  std::string article, chapter, appendix, section, decree, resolves, orders, established, ruled, adoptedBy,
      approvedBy, registered, question, answer, kremlin, inForce, control, approve, lapsed, notIncluded,
      contract, agreed, parties, requisites, inTheName, consider, letterOpen, year, from, city, number, percent,
      roubles, rate, deadline, appendixTo, dash, approved, definition;
  Fixed() {
    article = toCp866("Статья");
    chapter = toCp866("Глава");
    appendix = toCp866("Приложение N");
    section = toCp866("Раздел");
    decree = toCp866("постановляю:");
    resolves = toCp866("Правительство Российской Федерации постановляет:");
    orders = toCp866("приказываю:");
    established = toCp866("установил:");
    ruled = toCp866("постановил:");
    adoptedBy = toCp866("Принят Государственной Думой");
    approvedBy = toCp866("Одобрен Советом Федерации");
    registered = toCp866("Зарегистрировано в Министерстве юстиции Российской Федерации");
    question = toCp866("Вопрос: ");
    answer = toCp866("Ответ: ");
    kremlin = toCp866("Москва, Кремль");
    inForce = toCp866("Настоящий Федеральный закон вступает в силу со дня его официального опубликования.");
    control = toCp866("Контроль за исполнением настоящего постановления возложить на ");
    approve = toCp866("Утвердить прилагаемое ");
    lapsed = toCp866("Документ утратил силу.");
    notIncluded = toCp866("Текст документа в базу не включен.");
    contract = toCp866("ДОГОВОР N ____");
    agreed = toCp866("Стороны договорились о нижеследующем:");
    parties = toCp866("именуемое в дальнейшем \"Сторона 1\", в лице ____________________, действующего на основании Устава, с одной стороны, и ____________________, именуемое в дальнейшем \"Сторона 2\", с другой стороны, заключили настоящий договор о нижеследующем.");
    requisites = toCp866("Реквизиты и подписи сторон");
    inTheName = toCp866("Именем Российской Федерации");
    consider = toCp866("рассмотрев в открытом судебном заседании кассационную жалобу на решение арбитражного суда,");
    letterOpen = toCp866("Рассмотрев ваше письмо, сообщаем следующее.");
    year = toCp866(" года");
    from = toCp866("от ");
    city = toCp866("г. ");
    number = toCp866("N ");
    percent = toCp866(" процентов");
    roubles = toCp866(" рублей");
    rate = toCp866("Ставка");
    deadline = toCp866("Срок уплаты: не позднее ");
    appendixTo = toCp866("к постановлению");
    // Plain ASCII has the same bytes in cp866, so this one needs no conversion.
    dash = " - ";
    approved = toCp866("УТВЕРЖДЕНО");
    definition = toCp866("Определение. ");
  }
};

// A function-local static is initialised once even when several threads arrive together, so the
// TextMakers of all threads can share the result.
const Fixed& fixedTexts() {
  static const Fixed f;
  return f;
}

// Writes a single document and holds references to its inputs, which must outlive it. Paragraphs
// go out through para(); context words are noted separately, by take(), heading() and wordsOf().
class DocText {
 public:
  // Purpose 6 keeps this stream apart from the Planner's, which uses purpose 1. An extra draw
  // anywhere changes the rest of this document but no document with another id.
  DocText(const BasePlan& plan, const DocPlan& doc, BlockPacker& packer, TextOut& out)
      : plan_(plan), doc_(doc), packer_(packer), out_(out), lx_(Lexicon::get()), f_(fixedTexts()),
        r_(forSeed(plan.seed, 6, uint64_t(doc.id))) {}

  void write();

 private:
  // The count rises only when a paragraph is added, so a paragraph whose phrases are drawn at 8191
  // bytes still gives all its words.
  bool collecting() const { return out_.textBytes < kContextLimit; }
  // Ids are appended with repeats; TextMaker::make() removes them at the end.
  void words(const Phrase& p) {
    if (collecting()) out_.words.insert(out_.words.end(), p.words.begin(), p.words.end());
  }
  void wordsOf(std::string_view text) {
    if (collecting()) lx_.wordsOf(text, out_.words);
  }
  // Draws a phrase and notes its words in one go. The pool must not be empty, since pick() would
  // then index past its end.
  const std::string& take(const Pool& pool) {
    const Phrase& p = r_.pick(pool);
    words(p);
    return p.text;
  }
  void para(std::string_view text, uint8_t type = kParaBody) { packer_.addText(type, text); }
  void heading(std::string_view text) {
    wordsOf(text);
    // Headings of several lines are one paragraph per line.
    size_t start = 0;
    // Empty lines give no paragraph: "A\n\nB" becomes two headings, and an empty text none.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      if (end > start) para(text.substr(start, end - start), kParaHeading);
      start = end + 1;
    }
  }
  // Call this just before the para() that opens the named part: the count of paragraphs so far is
  // the zero-based index of the next one.
  void subName(int32_t number, const std::string& name) {
    out_.subNames.push_back(SubNameOut{number, out_.paragraphs, name});
  }
  std::string date(int32_t day) const {
    storage::BaseDate d = storage::dateOfDay(day);
    return fmt("%d ", d.day) + toCp866(kMonthsGenitive[d.month - 1]) + fmt(" %d", d.year) + f_.year;
  }
  std::string sentence();
  std::string paragraphText(int sentences);
  void body(int64_t bytes, bool numbered);
  void articles(int64_t bytes, int32_t first, int32_t last, bool chapters);
  void signature();

  void law();
  void decree();
  void act();
  void letter();
  void court();
  void comment();
  void form();
  void qa();
  void reference();
  void dictionary();
  void webList();

  const BasePlan& plan_;
  const DocPlan& doc_;
  BlockPacker& packer_;
  TextOut& out_;
  const Lexicon& lx_;
  const Fixed& f_;
  Rng r_;
};

std::string DocText::sentence() {
  std::string s;
  // Of 20 values, 7 give a plain duty, 5 a reference to an article of a law and 5 a passive
  // sentence. The last 3 give an opener with a clause, except that 17 names a party in court
  // texts, letters and answers.
  switch (r_.below(20)) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6:
      s = capitalize866(take(lx_.subjects));
      // The comma operators fix the order of the draws from left to right, so the same seed gives
      // the same sentence with every compiler.
      s += ' ', s += take(lx_.modals), s += ' ', s += take(lx_.actions), s += ' ', s += take(lx_.circumstances);
      break;
    case 7: case 8: case 9: case 10: case 11:
      s = take(lx_.refOpeners);
      s += fmt(" %d ", 1 + int(r_.below(300)));
      s += take(lx_.lawsGenitive), s += ", ", s += take(lx_.subjects), s += ' ', s += take(lx_.modals);
      s += ' ', s += take(lx_.actions);
      break;
    case 12: case 13: case 14: case 15: case 16:
      s = capitalize866(take(lx_.nouns));
      s += ' ', s += take(lx_.passives), s += ' ', s += take(lx_.circumstances);
      break;
    case 17:
      if (doc_.style == Style::kCourt || doc_.style == Style::kLetter || doc_.style == Style::kQa) {
        // A party by name.
        s = take(lx_.organizations);
        s += ' ', s += take(lx_.modals), s += ' ', s += take(lx_.actions), s += ' ', s += take(lx_.circumstances);
        break;
      }
      [[fallthrough]];
    default:
      if (doc_.style == Style::kCourt) {
        s = take(lx_.courtSubjects);
        s += ' ', s += take(lx_.courtVerbs);
      } else {
        s = take(lx_.commentOpeners);
      }
      s += ' ', s += take(lx_.subjects), s += ' ', s += take(lx_.modals), s += ' ', s += take(lx_.actions);
      break;
  }
  s += '.';
  return s;
}

std::string DocText::paragraphText(int sentences) {
  std::string p;
  for (int i = 0; i < sentences; ++i) {
    if (i) p += ' ';
    p += sentence();
  }
  return p;
}

// Paragraphs of sentences up to about `bytes` bytes, numbered as points when
// asked.
void DocText::body(int64_t bytes, bool numbered) {
  // The floor of 60 bytes guarantees at least one paragraph. The limit is tested only between
  // paragraphs, so the last one may run past it.
  const int64_t end = out_.textBytes + std::max<int64_t>(bytes, 60);
  int point = 1;
  while (out_.textBytes < end) {
    int sentences = 1 + int(r_.below(4));
    std::string text = paragraphText(sentences);
    if (numbered) {
      // The draw comes first on purpose of order: testing point first would skip it while no point
      // exists and shift every later choice in the document.
      if (r_.chance(0.25) && point > 1) {
        // Sub-points of the last point.
        for (int k = 0; k < 1 + int(r_.below(4)) && out_.textBytes < end; ++k)
          para(fmt("%d) ", k + 1) + paragraphText(1));
        // The point number stays as it is, so the next numbered paragraph follows on from the last
        // point.
        continue;
      }
      text = fmt("%d. ", point++) + text;
    }
    para(text);
  }
}

// Articles first..last, spread over `bytes` bytes, in chapters when asked;
// each article is a sub-name.
void DocText::articles(int64_t bytes, int32_t first, int32_t last, bool chapters) {
  const int32_t count = last - first + 1;
  // An empty range must leave before the division by count below.
  if (count <= 0) return;
  // 10000 bytes over 20 articles give 500 each; 500 bytes over 10 would give 50 and are raised to
  // 80, so many articles can exceed the total asked for.
  const int64_t per = std::max<int64_t>(bytes / count, 80);
  int chapter = 0;
  for (int32_t a = first; a <= last; ++a) {
    // The first article opens chapter 1 without a draw; each later one starts a new chapter with a
    // chance of 12 percent.
    if (chapters && (a == first || r_.chance(0.12))) {
      ++chapter;
      heading(f_.chapter + fmt(" %d. ", chapter) + take(lx_.chapterTitles));
    }
    std::string title = f_.article + fmt(" %d. ", a) + take(lx_.articleTitles);
    // Before the heading is written, so that the sub-name points at the title paragraph itself.
    subName(a, title);
    para(title, kParaHeading);
    body(per, r_.chance(0.6));
  }
}

void DocText::signature() {
  if (doc_.signer.empty()) return;
  heading(doc_.signer);
}

void DocText::law() {
  heading(doc_.heading.empty() ? doc_.docName : doc_.heading);
  heading(upper866(doc_.title));
  if (doc_.kind == 0 || doc_.style == Style::kProject) {
    // The two approvals are dated 20 and 8 days before adoption; the floor of 0 keeps an early
    // document from getting a negative day number.
    para(f_.adoptedBy + " " + date(std::max(doc_.adopted - 20, 0)));
    para(f_.approvedBy + " " + date(std::max(doc_.adopted - 8, 0)));
  }
  // What the headings used is taken off, and 200 bytes are held back for the closing lines: a
  // target of 5000 with 400 written leaves 4400 for the articles.
  int64_t bytes = std::max<int64_t>(doc_.textTarget - out_.textBytes - 200, 100);
  if (doc_.style == Style::kTreaty) {
    para(doc_.fullName.substr(0, std::min<size_t>(doc_.fullName.size(), 300)) + ",");
    para(f_.agreed);
  }
  // At least one article is written even when the plan has none; chapters appear from 12 articles
  // up.
  articles(bytes, 1, std::max(doc_.articles, 1), doc_.articles >= 12);
  if (doc_.style == Style::kLaw) para(f_.inForce);
  signature();
  if (doc_.kind == 0) para(f_.kremlin);
  para(date(doc_.adopted));
  if (!doc_.number.empty()) para(f_.number + doc_.number);
}

void DocText::decree() {
  heading(doc_.heading.empty() ? doc_.docName : doc_.heading);
  para(f_.from + date(doc_.adopted) + (doc_.number.empty() ? "" : " " + f_.number + doc_.number));
  heading(upper866(doc_.title));
  para(sentence().substr(0, 400) + " " + (doc_.kind == 2 ? f_.resolves : f_.decree));
  int64_t bytes = std::max<int64_t>(doc_.textTarget - out_.textBytes - 200, 100);
  // For a decree, doc_.articles counts appendices, which share two thirds of the room: 3000 bytes
  // with 2 appendices give 1000 to the decree and 1000 to each appendix. Without appendices the
  // decree takes it all.
  int64_t appendixBytes = doc_.articles > 0 ? bytes * 2 / 3 : 0;
  body(bytes - appendixBytes, true);
  para(f_.control + take(lx_.subjects) + ".");
  signature();
  for (int32_t a = 1; a <= doc_.articles; ++a) {
    std::string title = f_.appendix + fmt(" %d", a);
    subName(a, title);
    para(title, kParaHeading);
    para(f_.appendixTo + " " + f_.from + date(doc_.adopted));
    heading(upper866(take(lx_.approvals)) + " " + upper866(take(lx_.topicsGenitive)));
    body(appendixBytes / doc_.articles, true);
  }
}

void DocText::act() {
  heading(doc_.heading);
  para(f_.from + date(doc_.adopted) + " " + f_.number + doc_.number);
  heading(upper866(doc_.title));
  if (doc_.registered) para(f_.registered + " " + date(doc_.registered) + " " + f_.number + doc_.rcode);
  para(sentence().substr(0, 400) + " " + f_.orders);
  int64_t bytes = std::max<int64_t>(doc_.textTarget - out_.textBytes - 300, 100);
  body(bytes / 3, true);
  signature();
  heading(f_.approved);
  heading(upper866(take(lx_.approvals)) + " " + upper866(take(lx_.topicsGenitive)));
  // The approved document gets two thirds of the room, split evenly: 13000 bytes make 3 sections
  // of 2888 bytes each.
  int sections = 1 + int(bytes / 6000);
  for (int s = 1; s <= sections; ++s) {
    heading(fmt("%d. ", s) + take(lx_.chapterTitles));
    body(bytes * 2 / 3 / sections, true);
  }
}

void DocText::letter() {
  heading(doc_.heading);
  para(f_.from + date(doc_.adopted) + " " + f_.number + doc_.number);
  heading(doc_.title);
  para(f_.letterOpen);
  body(std::max<int64_t>(doc_.textTarget - out_.textBytes - 100, 60), false);
  signature();
}

void DocText::court() {
  heading(doc_.heading.empty() ? doc_.docName : doc_.heading);
  para(f_.from + date(doc_.adopted) + (doc_.number.empty() ? "" : " " + f_.number + doc_.number));
  heading(doc_.title);
  if (doc_.kind == 9) {
    para(f_.inTheName);
    para(take(lx_.courtSubjects) + ", " + f_.consider);
    para(f_.established);
  }
  // Computed after the opening formulas, so their bytes are already taken off. Three quarters go
  // to the reasoning and one quarter to the numbered ruling.
  int64_t bytes = std::max<int64_t>(doc_.textTarget - out_.textBytes - 200, 100);
  body(bytes * 3 / 4, false);
  para(f_.ruled);
  body(bytes / 4, true);
  signature();
}

void DocText::comment() {
  heading(doc_.title);
  body(std::max<int64_t>(doc_.textTarget - out_.textBytes, 60), false);
  // Picked without take(), so the surname adds nothing to the context words.
  para(r_.pick(lx_.surnames).text);
}

void DocText::form() {
  heading(upper866(doc_.title));
  // The fixed text for the year begins with a space; substr(1) drops it because the blank before
  // it already ends in one.
  para(f_.city + take(lx_.cities) + "                    \"__\" ____________ 200_ " + f_.year.substr(1));
  para("____________________, " + f_.parties);
  int64_t bytes = std::max<int64_t>(doc_.textTarget - out_.textBytes - 400, 100);
  // Two sections at least, and one more per full 2500 bytes: 6000 bytes give 4 sections of 1500.
  int sections = 2 + int(bytes / 2500);
  for (int s = 1; s <= sections; ++s) {
    heading(fmt("%d. ", s) + take(lx_.chapterTitles));
    body(bytes / sections, true);
  }
  heading(f_.requisites);
  for (int i = 0; i < 6; ++i) para(take(lx_.formFields) + ": ______________________________");
}

void DocText::qa() {
  para(f_.question + doc_.title);
  // para() notes no words, unlike heading(), so the title's words are added by hand.
  wordsOf(doc_.title);
  std::string first = f_.answer + sentence();
  para(first);
  body(std::max<int64_t>(doc_.textTarget - out_.textBytes, 60), false);
  if (!doc_.signer.empty()) signature();
}

void DocText::reference() {
  heading(doc_.title);
  // At least 200 bytes follow the title, even when the target has already been reached.
  const int64_t end = std::max<int64_t>(doc_.textTarget, out_.textBytes + 200);
  while (out_.textBytes < end) {
    if (r_.chance(0.4)) {
      body(300, false);
      continue;
    }
    // Dates run from the build day back to 699 days before it.
    storage::BaseDate d = storage::dateOfDay(plan_.buildDay - int32_t(r_.below(700)));
    para(take(lx_.nouns) + f_.dash + fmt("%d", 1 + int(r_.below(35))) + f_.percent + " (" + f_.from +
         fmt("%02d.%02d.%04d", d.day, d.month, d.year) + ")");
  }
}

void DocText::dictionary() {
  // The same index serves terms and englishTerms, so the two pools must stay parallel and
  // doc_.term must lie within both.
  const std::string& term = lx_.terms[size_t(doc_.term)].text;
  heading(upper866(doc_.title));
  // Sub-positions 1..6: the names under which the entry is found.
  static const double kChance[] = {1.0, 0.7, 0.6, 0.3, 0.2, 0.1};
  const char* const variants[] = {" (определение)", " (термин)", " (понятие)", " (значение)"};
  for (int i = 1; i <= 6; ++i) {
    // The first chance is 1.0 and unit() stays below 1, so sub-name 1 is always present. A skipped
    // position keeps its number, so the numbers can have gaps, such as 1, 2, 5.
    if (!r_.chance(kChance[i - 1])) continue;
    std::string name = i == 1   ? term
                       : i == 2 ? lx_.englishTerms[size_t(doc_.term)].text
                                : term + toCp866(variants[(i - 3) % 4]);
    subName(i, name);
    para(name, kParaHeading);
    para(f_.definition + capitalize866(take(lx_.definitions)) + ". " + sentence());
  }
  // The test matters because body() would add a paragraph even for a negative size.
  if (doc_.textTarget > out_.textBytes) body(doc_.textTarget - out_.textBytes, false);
}

void DocText::webList() {
  heading(doc_.title);
  para("[ADD]");
  // The floor of 2 keeps span - 1 at 1 or more, so the numbers lie in 1 .. span - 1: an id of
  // 100050 gives 1 to 49.
  int32_t span = std::max(doc_.id - 100000, 2);
  for (int i = 0; i < 12; ++i) para(fmt("%d", 1 + int(r_.below(uint32_t(span - 1)))));
  para("[REMOVE]");
  for (int i = 0; i < 3; ++i) para(fmt("%d", 1 + int(r_.below(uint32_t(span - 1)))));
}

void DocText::write() {
  // Done before any paragraph, while the byte count is 0, so the full name's words are noted for
  // every style.
  wordsOf(doc_.fullName);
  switch (doc_.style) {
    case Style::kLaw:
    case Style::kProject:
    case Style::kTreaty: law(); break;
    case Style::kDecree: decree(); break;
    case Style::kAct: act(); break;
    case Style::kLetter: letter(); break;
    case Style::kCourt: court(); break;
    case Style::kComment:
    case Style::kAbout: comment(); break;
    case Style::kForm: form(); break;
    case Style::kQa: qa(); break;
    case Style::kReference: reference(); break;
    case Style::kDictionary: dictionary(); break;
    case Style::kWebList: webList(); break;
    case Style::kOneLine: para(r_.chance(0.5) ? f_.lapsed : f_.notIncluded); break;
  }
}

}  // namespace

// compressor_ and seen_ are reused from call to call, so one TextMaker must not run in two threads
// at once.
void TextMaker::make(const DocPlan& doc, TextOut& out) {
  out.clear();
  BlockPacker packer(compressor_, out);
  DocText(plan_, doc, packer, out).write();
  packer.finish();
  // Distinct words, ascending, through a bit per word of the lexicon.
  seen_.assign(Lexicon::get().words().size(), false);
  // Each id must be below the lexicon's word count, as nothing checks it here. The ids 7, 3, 7
  // come out as 3, 7.
  for (uint16_t w : out.words) seen_[w] = true;
  out.words.clear();
  for (size_t w = 0; w < seen_.size(); ++w)
    if (seen_[w]) out.words.push_back(uint16_t(w));
}

}  // namespace veltra::distgen
