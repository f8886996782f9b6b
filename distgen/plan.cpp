// Planning a base: which segments it has, which documents, and everything
// about each document except its text bytes. Tables of kinds, regions,
// authorities and classifier names are in UTF-8 here and turned into cp866
// as they are used.
#include "distgen/plan.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>

#include "distgen/cp866.h"
#include "distgen/lexicon.h"
#include "distgen/rng.h"

namespace veltra::distgen {

// ---- dates ---------------------------------------------------------------------

int32_t dayNumber(const Date& d) {
  int y = d.year - (d.month <= 2 ? 1 : 0);
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  int mp = (d.month + 9) % 12;
  int doy = (153 * mp + 2) / 5 + d.day - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Date dateOf(int32_t z) {
  z += 719468;
  int era = (z >= 0 ? z : z - 146096) / 146097;
  int doe = z - era * 146097;
  int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int y = yoe + era * 400;
  int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int mp = (5 * doy + 2) / 153;
  int d = doy - (153 * mp + 2) / 5 + 1;
  int m = mp < 10 ? mp + 3 : mp - 9;
  return Date{y + (m <= 2 ? 1 : 0), m, d};
}

int weekday(int32_t z) { return int(((int64_t(z) % 7) + 11) % 7); }  // 1970-01-01 was a Thursday

// ---- trees -------------------------------------------------------------------------

int Tree::child(int parent, const std::string& name) {
  auto [it, added] = lookup.try_emplace({parent, name}, int(nodes.size()));
  if (!added) return it->second;
  Node n;
  n.name = name;
  n.parent = parent;
  n.level = parent >= 0 ? nodes[size_t(parent)].level + 1 : 0;
  nodes.push_back(std::move(n));
  if (parent >= 0) nodes[size_t(parent)].children.push_back(it->second);
  return it->second;
}

int Tree::path(const std::string& p) {
  int node = -1;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('\\', start);
    if (end == std::string::npos) end = p.size();
    node = child(node, p.substr(start, end - start));
    start = end + 1;
  }
  return node;
}

std::string Tree::pathOf(int node) const {
  std::string out = nodes[size_t(node)].name;
  for (int p = nodes[size_t(node)].parent; p >= 0; p = nodes[size_t(p)].parent)
    out = nodes[size_t(p)].name + "\\" + out;
  return out;
}

std::vector<int> Tree::finish() {
  // Children are made after their parents: a backward walk sees every node
  // after all nodes below it.
  for (size_t i = nodes.size(); i-- > 0;) {
    Node& n = nodes[i];
    std::sort(n.refs.begin(), n.refs.end());
    n.refs.erase(std::unique(n.refs.begin(), n.refs.end()), n.refs.end());
    if (n.parent >= 0 && !n.refs.empty()) {
      Node& p = nodes[size_t(n.parent)];
      p.refs.insert(p.refs.end(), n.refs.begin(), n.refs.end());
    }
  }
  std::vector<int> remap(nodes.size(), -1);
  std::vector<Node> kept;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].refs.empty()) continue;
    remap[i] = int(kept.size());
    kept.push_back(std::move(nodes[i]));
  }
  for (Node& n : kept) {
    n.parent = n.parent >= 0 ? remap[size_t(n.parent)] : -1;
    std::vector<int> children;
    for (int c : n.children)
      if (remap[size_t(c)] >= 0) children.push_back(remap[size_t(c)]);
    n.children = std::move(children);
    n.descendants = 0;
  }
  for (size_t i = kept.size(); i-- > 0;)
    if (kept[i].parent >= 0) kept[size_t(kept[i].parent)].descendants += kept[i].descendants + 1;
  nodes = std::move(kept);
  lookup.clear();
  for (size_t i = 0; i < nodes.size(); ++i) lookup[{nodes[i].parent, nodes[i].name}] = int(i);
  return remap;
}

namespace {

// ---- tables ------------------------------------------------------------------------

struct RegionDef {
  uint16_t segment;
  const char* name;
  const char* district;
  const char* okato;
  const char* lawName;
  const char* lawHeading;
  const char* legislature;
  const char* actName;
  const char* actHeading;
  const char* executive;
  const char* head;
  const char* gazette;
  const char* segTitle;
  const char* segTitle2;
  const char* city;
};

// Segments 19..255 other than 26, 28..30, 33, 34 and 239 count as regional.
const RegionDef kRegions[] = {
    {40, "Москва", "Центральный федеральный округ", "45000000", "Закон г. Москвы", "ЗАКОН\nГОРОДА МОСКВЫ",
     "Московская городская Дума", "Постановление Правительства Москвы", "ПРАВИТЕЛЬСТВО МОСКВЫ\nПОСТАНОВЛЕНИЕ",
     "Правительство Москвы", "Мэр Москвы", "Вестник Мэра и Правительства Москвы", "Законодательство Москвы",
     "Нормативные акты органов власти города Москвы", "Москва"},
    {41, "Московская область", "Центральный федеральный округ", "46000000", "Закон Московской области",
     "ЗАКОН\nМОСКОВСКОЙ ОБЛАСТИ", "Московская областная Дума", "Постановление Правительства Московской области",
     "ПРАВИТЕЛЬСТВО МОСКОВСКОЙ ОБЛАСТИ\nПОСТАНОВЛЕНИЕ", "Правительство Московской области",
     "Губернатор Московской области", "Ежедневные новости. Подмосковье", "Законодательство Московской области",
     "Нормативные акты органов власти Московской области", "Москва"},
    {47, "Санкт-Петербург", "Северо-Западный федеральный округ", "40000000", "Закон Санкт-Петербурга",
     "ЗАКОН\nСАНКТ-ПЕТЕРБУРГА", "Законодательное собрание Санкт-Петербурга",
     "Постановление Правительства Санкт-Петербурга", "ПРАВИТЕЛЬСТВО САНКТ-ПЕТЕРБУРГА\nПОСТАНОВЛЕНИЕ",
     "Правительство Санкт-Петербурга", "Губернатор Санкт-Петербурга", "Вестник Администрации Санкт-Петербурга",
     "Законодательство Санкт-Петербурга", "Нормативные акты органов власти Санкт-Петербурга", "Санкт-Петербург"},
    {48, "Ленинградская область", "Северо-Западный федеральный округ", "41000000", "Закон Ленинградской области",
     "ЗАКОН\nЛЕНИНГРАДСКОЙ ОБЛАСТИ", "Законодательное собрание Ленинградской области",
     "Постановление Правительства Ленинградской области", "ПРАВИТЕЛЬСТВО ЛЕНИНГРАДСКОЙ ОБЛАСТИ\nПОСТАНОВЛЕНИЕ",
     "Правительство Ленинградской области", "Губернатор Ленинградской области", "Вестник Правительства Ленинградской области",
     "Законодательство Ленинградской области", "Нормативные акты органов власти Ленинградской области",
     "Санкт-Петербург"},
    {52, "Нижегородская область", "Приволжский федеральный округ", "22000000", "Закон Нижегородской области",
     "ЗАКОН\nНИЖЕГОРОДСКОЙ ОБЛАСТИ", "Законодательное собрание Нижегородской области",
     "Постановление Администрации Нижегородской области", "АДМИНИСТРАЦИЯ НИЖЕГОРОДСКОЙ ОБЛАСТИ\nПОСТАНОВЛЕНИЕ",
     "Администрация Нижегородской области", "Губернатор Нижегородской области", "Правовая среда",
     "Законодательство Нижегородской области", "Нормативные акты органов власти Нижегородской области",
     "Нижний Новгород"},
    {66, "Свердловская область", "Уральский федеральный округ", "65000000", "Закон Свердловской области",
     "ЗАКОН\nСВЕРДЛОВСКОЙ ОБЛАСТИ", "Областная Дума Законодательного собрания Свердловской области",
     "Постановление Правительства Свердловской области", "ПРАВИТЕЛЬСТВО СВЕРДЛОВСКОЙ ОБЛАСТИ\nПОСТАНОВЛЕНИЕ",
     "Правительство Свердловской области", "Губернатор Свердловской области", "Областная газета",
     "Законодательство Свердловской области", "Нормативные акты органов власти Свердловской области", "Екатеринбург"},
    {23, "Краснодарский край", "Южный федеральный округ", "03000000", "Закон Краснодарского края",
     "ЗАКОН\nКРАСНОДАРСКОГО КРАЯ", "Законодательное собрание Краснодарского края",
     "Постановление главы администрации Краснодарского края", "ГЛАВА АДМИНИСТРАЦИИ КРАСНОДАРСКОГО КРАЯ\nПОСТАНОВЛЕНИЕ",
     "Администрация Краснодарского края", "Глава администрации Краснодарского края", "Кубанские новости",
     "Законодательство Краснодарского края", "Нормативные акты органов власти Краснодарского края", "Краснодар"},
    {61, "Ростовская область", "Южный федеральный округ", "60000000", "Областной закон Ростовской области",
     "ОБЛАСТНОЙ ЗАКОН\nРОСТОВСКОЙ ОБЛАСТИ", "Законодательное собрание Ростовской области",
     "Постановление Администрации Ростовской области", "АДМИНИСТРАЦИЯ РОСТОВСКОЙ ОБЛАСТИ\nПОСТАНОВЛЕНИЕ",
     "Администрация Ростовской области", "Глава Администрации Ростовской области", "Наше время",
     "Законодательство Ростовской области", "Нормативные акты органов власти Ростовской области", "Ростов-на-Дону"},
    {54, "Новосибирская область", "Сибирский федеральный округ", "50000000", "Закон Новосибирской области",
     "ЗАКОН\nНОВОСИБИРСКОЙ ОБЛАСТИ", "Новосибирский областной Совет депутатов",
     "Постановление Администрации Новосибирской области", "АДМИНИСТРАЦИЯ НОВОСИБИРСКОЙ ОБЛАСТИ\nПОСТАНОВЛЕНИЕ",
     "Администрация Новосибирской области", "Глава Администрации Новосибирской области", "Советская Сибирь",
     "Законодательство Новосибирской области", "Нормативные акты органов власти Новосибирской области", "Новосибирск"},
};
constexpr int kRegionCount = int(sizeof(kRegions) / sizeof(kRegions[0]));

struct SetDef {
  const char* fileName;
  int regions[2];  // -1 for none
};
const SetDef kSets[] = {
    {"VMOS", {0, 1}}, {"VSPB", {2, 3}}, {"VNNOV", {4, -1}}, {"VEKB", {5, -1}}, {"VSOUTH", {6, 7}}, {"VNSK", {8, -1}},
};
constexpr int kSetCount = int(sizeof(kSets) / sizeof(kSets[0]));

struct FederalSegmentDef {
  uint16_t id;
  const char* title;
  const char* title2;
  uint16_t weight;
  int share;  // per mille of the documents, as their first segment
};
const FederalSegmentDef kFederal[] = {
    {1, "Законодательство РФ", "Федеральное законодательство", 8, 300},
    {2, "Судебная практика", "Решения высших и арбитражных судов", 4, 110},
    {3, "Комментарии к законодательству", "Комментарии, консультации и статьи", 2, 70},
    {4, "Формы правовых документов", "Типовые формы договоров и отчетности", 2, 50},
    {5, "Проекты законов", "Законопроекты, внесенные в Государственную Думу", 1, 25},
    {6, "Международные договоры", "Международные договоры Российской Федерации", 1, 25},
    {7, "Бизнес-справки", "Справочная информация для бизнеса", 2, 40},
    {8, "Вопросы и ответы", "Вопросы и ответы по налогам и праву", 2, 80},
    {33, "Толковый словарь", "Словарь экономических и правовых терминов", 1, 30},
    {34, "Англо-русский словарь", "Англо-русский словарь делового языка", 1, 30},
};
constexpr int kRegionalShare = 240;  // per mille, split between the set's regions

struct MinistryDef {
  const char* name;      // as a node of "Adopted"
  const char* genitive;  // in document names
  const char* heading;
  const char* signer;
};
const MinistryDef kMinistries[] = {
    {"Минфин РФ", "Минфина РФ", "МИНИСТЕРСТВО ФИНАНСОВ РОССИЙСКОЙ ФЕДЕРАЦИИ", "Министр финансов\nРоссийской Федерации"},
    {"МНС РФ", "МНС РФ", "МИНИСТЕРСТВО РОССИЙСКОЙ ФЕДЕРАЦИИ ПО НАЛОГАМ И СБОРАМ", "Министр Российской Федерации\nпо налогам и сборам"},
    {"Минтруд РФ", "Минтруда РФ", "МИНИСТЕРСТВО ТРУДА И СОЦИАЛЬНОГО РАЗВИТИЯ РОССИЙСКОЙ ФЕДЕРАЦИИ", "Министр труда\nи социального развития"},
    {"ГТК РФ", "ГТК РФ", "ГОСУДАРСТВЕННЫЙ ТАМОЖЕННЫЙ КОМИТЕТ РОССИЙСКОЙ ФЕДЕРАЦИИ", "Председатель\nГосударственного таможенного комитета"},
    {"ЦБ РФ", "ЦБ РФ", "ЦЕНТРАЛЬНЫЙ БАНК РОССИЙСКОЙ ФЕДЕРАЦИИ", "Председатель\nЦентрального банка Российской Федерации"},
    {"Минэкономразвития РФ", "Минэкономразвития РФ", "МИНИСТЕРСТВО ЭКОНОМИЧЕСКОГО РАЗВИТИЯ И ТОРГОВЛИ РОССИЙСКОЙ ФЕДЕРАЦИИ", "Министр экономического развития\nи торговли Российской Федерации"},
    {"Госкомстат РФ", "Госкомстата РФ", "ГОСУДАРСТВЕННЫЙ КОМИТЕТ РОССИЙСКОЙ ФЕДЕРАЦИИ ПО СТАТИСТИКЕ", "Председатель\nГоскомстата России"},
    {"ФКЦБ РФ", "ФКЦБ РФ", "ФЕДЕРАЛЬНАЯ КОМИССИЯ ПО РЫНКУ ЦЕННЫХ БУМАГ", "Председатель\nФКЦБ России"},
    {"ПФР", "ПФР", "ПЕНСИОННЫЙ ФОНД РОССИЙСКОЙ ФЕДЕРАЦИИ", "Председатель Правления\nПенсионного фонда"},
    {"ФСС РФ", "ФСС РФ", "ФОНД СОЦИАЛЬНОГО СТРАХОВАНИЯ РОССИЙСКОЙ ФЕДЕРАЦИИ", "Председатель\nФонда социального страхования"},
};
constexpr int kMinistryCount = int(sizeof(kMinistries) / sizeof(kMinistries[0]));

enum class Publish : uint8_t { kNone, kFederal, kRegional, kCourt, kJournal, kTreaty };
enum class Number : uint8_t { kNone, kFz, kPlain, kActN, kLetter, kCourtP, kArbitration, kProject };

struct KindDef {
  const char* path;
  Style style;
  const char* docName;   // nullptr: made from the authority
  const char* heading;
  const char* authority; // "Group\Name"; nullptr: by style
  const char* typePath;
  Publish publish;
  Number number;
  double medianKb;
  double sigma;
  int16_t weight;
};

const char kFederalBodies[] = "Федеральные органы государственной власти";
const char kCourts[] = "Судебные органы";
const char kRegionalBodies[] = "Органы власти субъектов РФ";

const KindDef kKinds[] = {
    {"010=Законодательство\\010=Федеральные законы", Style::kLaw, "Федеральный закон", "ФЕДЕРАЛЬНЫЙ ЗАКОН",
     "Федеральные органы государственной власти\\Государственная Дума ФС РФ", "Нормативные акты\\Законы",
     Publish::kFederal, Number::kFz, 9.0, 1.3, 10},
    {"010=Законодательство\\020=Указы Президента РФ", Style::kDecree, "Указ Президента РФ",
     "УКАЗ\nПРЕЗИДЕНТА РОССИЙСКОЙ ФЕДЕРАЦИИ", "Федеральные органы государственной власти\\Президент РФ",
     "Нормативные акты\\Подзаконные акты", Publish::kFederal, Number::kPlain, 2.5, 1.0, 20},
    {"010=Законодательство\\030=Постановления Правительства РФ", Style::kDecree, "Постановление Правительства РФ",
     "ПРАВИТЕЛЬСТВО РОССИЙСКОЙ ФЕДЕРАЦИИ\nПОСТАНОВЛЕНИЕ", "Федеральные органы государственной власти\\Правительство РФ",
     "Нормативные акты\\Подзаконные акты", Publish::kFederal, Number::kPlain, 3.5, 1.1, 30},
    {"010=Законодательство\\040=Акты министерств и ведомств", Style::kAct, nullptr, "ПРИКАЗ", nullptr,
     "Нормативные акты\\Ведомственные акты", Publish::kFederal, Number::kActN, 5.0, 1.2, 40},
    {"010=Законодательство\\050=Письма и разъяснения", Style::kLetter, nullptr, "ПИСЬМО", nullptr,
     "Ненормативные акты\\Письма", Publish::kJournal, Number::kLetter, 1.8, 0.8, 60},
    {"010=Законодательство\\060=Региональное законодательство\\010=Законы субъектов РФ", Style::kLaw, nullptr,
     nullptr, nullptr, "Нормативные акты\\Акты субъектов РФ", Publish::kRegional, Number::kPlain, 6.0, 1.2, 50},
    {"010=Законодательство\\060=Региональное законодательство\\020=Акты органов власти субъектов РФ",
     Style::kDecree, nullptr, nullptr, nullptr, "Нормативные акты\\Акты субъектов РФ", Publish::kRegional,
     Number::kPlain, 3.0, 1.0, 70},
    {"020=Судебная практика\\010=Постановления Конституционного Суда РФ", Style::kCourt,
     "Постановление Конституционного Суда РФ", "КОНСТИТУЦИОННЫЙ СУД РОССИЙСКОЙ ФЕДЕРАЦИИ\nПОСТАНОВЛЕНИЕ",
     "Судебные органы\\Конституционный Суд РФ", "Судебные акты\\Постановления", Publish::kFederal,
     Number::kCourtP, 10.0, 0.8, 80},
    {"020=Судебная практика\\020=Постановления Пленума Верховного Суда РФ", Style::kCourt,
     "Постановление Пленума Верховного Суда РФ", "ПЛЕНУМ ВЕРХОВНОГО СУДА РОССИЙСКОЙ ФЕДЕРАЦИИ\nПОСТАНОВЛЕНИЕ",
     "Судебные органы\\Верховный Суд РФ", "Судебные акты\\Постановления", Publish::kCourt, Number::kPlain, 8.0,
     0.8, 80},
    {"020=Судебная практика\\030=Акты арбитражных судов", Style::kCourt, nullptr, nullptr, nullptr,
     "Судебные акты\\Решения и определения", Publish::kCourt, Number::kArbitration, 4.0, 0.8, 85},
    {"040=Комментарии", Style::kComment, "Статья", nullptr, nullptr, "Аналитические материалы\\Комментарии",
     Publish::kJournal, Number::kNone, 9.0, 0.9, 100},
    {"050=Формы документов\\010=Договоры", Style::kForm, "Форма", nullptr, nullptr, "Формы документов",
     Publish::kNone, Number::kNone, 4.0, 0.7, 110},
    {"050=Формы документов\\020=Бухгалтерские и налоговые формы", Style::kForm, "Форма", nullptr, nullptr,
     "Формы документов", Publish::kNone, Number::kNone, 3.0, 0.7, 110},
    {"050=Формы документов\\030=Заявления и жалобы", Style::kForm, "Форма", nullptr, nullptr, "Формы документов",
     Publish::kNone, Number::kNone, 2.0, 0.6, 110},
    {"060=Проекты законов", Style::kProject, "Проект федерального закона", "ПРОЕКТ\nФЕДЕРАЛЬНЫЙ ЗАКОН",
     "Федеральные органы государственной власти\\Государственная Дума ФС РФ", "Проекты", Publish::kNone,
     Number::kProject, 8.0, 1.0, 120},
    {"070=Международные договоры", Style::kTreaty, "Соглашение", "СОГЛАШЕНИЕ", nullptr, "Международные акты",
     Publish::kTreaty, Number::kNone, 7.0, 0.9, 90},
    {"080=Вопросы и ответы", Style::kQa, "Вопрос", nullptr, nullptr, "Аналитические материалы\\Консультации",
     Publish::kJournal, Number::kNone, 2.0, 0.7, 140},
    {"090=Бизнес-справки", Style::kReference, "Справка", nullptr, nullptr, "Справочная информация",
     Publish::kNone, Number::kNone, 3.0, 0.9, 130},
    {"100=Словари\\010=Толковый словарь", Style::kDictionary, nullptr, nullptr, nullptr,
     "Справочная информация\\Словари", Publish::kNone, Number::kNone, 0.5, 0.5, 200},
    {"100=Словари\\020=Англо-русский словарь", Style::kDictionary, nullptr, nullptr, nullptr,
     "Справочная информация\\Словари", Publish::kNone, Number::kNone, 0.4, 0.5, 200},
};
constexpr int kKindCount = int(sizeof(kKinds) / sizeof(kKinds[0]));
// Bytes per "KB" of the medians above: tuned so that a base averages about
// 5 KB of paragraph text per document (a million documents, 5 GB).
constexpr double kSizeScale = 700.0;
constexpr int kReferenceKind = 17;

// Kinds of a segment's documents, with weights.
struct SegmentKinds {
  uint16_t segment;  // 0: any regional segment
  int kinds[5];
  int weights[5];
};
const SegmentKinds kSegmentKinds[] = {
    {1, {0, 1, 2, 3, 4}, {12, 10, 20, 20, 25}},
    {2, {7, 8, 9, -1, -1}, {5, 5, 40, 0, 0}},
    {3, {10, -1, -1, -1, -1}, {1, 0, 0, 0, 0}},
    {4, {11, 12, 13, -1, -1}, {4, 3, 2, 0, 0}},
    {5, {14, -1, -1, -1, -1}, {1, 0, 0, 0, 0}},
    {6, {15, -1, -1, -1, -1}, {1, 0, 0, 0, 0}},
    {7, {17, -1, -1, -1, -1}, {1, 0, 0, 0, 0}},
    {8, {16, -1, -1, -1, -1}, {1, 0, 0, 0, 0}},
    {33, {18, -1, -1, -1, -1}, {1, 0, 0, 0, 0}},
    {34, {19, -1, -1, -1, -1}, {1, 0, 0, 0, 0}},
    {0, {5, 6, -1, -1, -1}, {3, 7, 0, 0, 0}},
};

const char* const kClassTop[] = {
    "010=Конституционный строй", "020=Государственное управление", "030=Гражданское право", "040=Налоги и сборы",
    "050=Бухгалтерский учет", "060=Финансы и банки", "070=Трудовое право", "080=Предпринимательская деятельность",
    "090=Внешнеэкономическая деятельность", "100=Жилищное законодательство", "110=Земельное право",
    "120=Уголовное право и процесс", "130=Административные правонарушения", "140=Гражданский процесс",
    "150=Арбитражный процесс", "160=Социальная защита", "170=Образование и культура", "180=Здравоохранение",
    "190=Природопользование и экология", "200=Транспорт и связь", "210=Строительство и архитектура",
    "220=Военная служба",
};
const char* const kClassSecond[][8] = {
    {"010=Основы конституционного строя", "020=Права и свободы человека", "030=Гражданство", "040=Выборы и референдумы"},
    {"010=Органы государственной власти", "020=Государственная служба", "030=Местное самоуправление", "040=Лицензирование"},
    {"010=Право собственности", "020=Договоры", "030=Аренда", "040=Купля-продажа", "050=Заем и кредит",
     "060=Наследование", "070=Юридические лица", "080=Ценные бумаги"},
    {"010=Налог на прибыль", "020=Налог на добавленную стоимость", "030=Налог на доходы физических лиц",
     "040=Единый социальный налог", "050=Налог на имущество", "060=Акцизы", "070=Налоговый контроль",
     "080=Упрощенная система налогообложения"},
    {"010=Бухгалтерская отчетность", "020=Учет основных средств", "030=Учет затрат", "040=Кассовые операции",
     "050=Инвентаризация"},
    {"010=Банковская деятельность", "020=Валютное регулирование", "030=Бюджетное устройство",
     "040=Рынок ценных бумаг", "050=Страхование"},
    {"010=Трудовой договор", "020=Оплата труда", "030=Рабочее время и время отдыха", "040=Охрана труда",
     "050=Социальное страхование", "060=Пенсионное обеспечение"},
    {"010=Регистрация предприятий", "020=Банкротство", "030=Акционерные общества", "040=Малое предпринимательство",
     "050=Защита конкуренции"},
    {"010=Таможенное регулирование", "020=Таможенные платежи", "030=Экспорт и импорт"},
    {"010=Приватизация жилья", "020=Коммунальные услуги", "030=Жилищные субсидии"},
    {"010=Земельные участки", "020=Аренда земли", "030=Плата за землю"},
    {"010=Преступления в сфере экономики", "020=Уголовное судопроизводство"},
    {"010=Налоговые правонарушения", "020=Административная ответственность"},
    {"010=Исковое производство", "020=Исполнительное производство"},
    {"010=Подведомственность споров", "020=Обжалование судебных актов"},
    {"010=Льготы ветеранам", "020=Пособия на детей", "030=Социальная защита инвалидов"},
    {"010=Образование", "020=Культура"},
    {"010=Медицинское страхование", "020=Лекарственное обеспечение"},
    {"010=Охрана окружающей среды", "020=Недропользование"},
    {"010=Транспорт", "020=Связь"},
    {"010=Градостроительство", "020=Долевое строительство"},
    {"010=Статус военнослужащих", "020=Воинская обязанность"},
};
// The reference branch: block topics and dictionary entries.
const char* const kClassReference[] = {"230=Справочная информация\\010=Информация для пользователя",
                                       "230=Справочная информация\\020=Календари",
                                       "230=Справочная информация\\030=Бизнес-справки",
                                       "230=Справочная информация\\040=Словари"};
const char* const kClassThird[] = {"010=Общие вопросы", "020=Порядок применения", "030=Льготы и компенсации",
                                   "040=Ответственность", "050=Разъяснения контролирующих органов", "060=Судебные споры"};

const char* const kKeywordTop[] = {
    "АВАНСОВЫЕ ПЛАТЕЖИ", "АКЦИЗЫ", "АМОРТИЗАЦИЯ", "АРЕНДА", "БАНКРОТСТВО", "БУХГАЛТЕРСКИЙ УЧЕТ", "ВАЛЮТНЫЕ ОПЕРАЦИИ",
    "ВЕКСЕЛЬ", "ГОСУДАРСТВЕННАЯ ПОШЛИНА", "ДИВИДЕНДЫ", "ДОВЕРЕННОСТЬ", "ДОГОВОР", "ЖИЛЬЕ", "ЗАРАБОТНАЯ ПЛАТА",
    "ЗЕМЛЯ", "ИМУЩЕСТВО", "ИНВЕНТАРИЗАЦИЯ", "КАССОВЫЕ ОПЕРАЦИИ", "КОМАНДИРОВКИ", "КОНТРОЛЬНО-КАССОВЫЕ МАШИНЫ",
    "КРЕДИТ", "ЛИЦЕНЗИЯ", "ЛЬГОТЫ", "НАЛОГ НА ПРИБЫЛЬ", "НАЛОГ НА ДОБАВЛЕННУЮ СТОИМОСТЬ", "НАЛОГОВЫЕ ПРОВЕРКИ",
    "ОТПУСК", "ПЕНСИИ", "ПОСОБИЯ", "РЕГИСТРАЦИЯ", "СТРАХОВАНИЕ", "ТАМОЖНЯ", "ТРУДОВОЙ ДОГОВОР", "ЦЕННЫЕ БУМАГИ",
    "ШТРАФЫ", "ЭКСПОРТ",
};
const char* const kKeywordSub[] = {"порядок учета", "налогообложение", "ответственность", "документальное оформление",
                                   "сроки", "льготы", "расчеты с бюджетом", "судебная практика", "разъяснения",
                                   "государственная регистрация", "контроль", "отчетность"};

const char* const kCategories[] = {"Бухгалтеру", "Юристу", "Кадровику", "Руководителю", "Банкиру",
                                   "Строителю", "Аудитору", "Экономисту", "Налоговику", "Госслужащему"};

const char* const kForms[] = {"Договор аренды нежилого помещения", "Договор купли-продажи", "Договор подряда",
                              "Договор поставки", "Трудовой договор (контракт)", "Доверенность на получение денежных средств",
                              "Налоговая декларация по налогу на прибыль", "Приходный кассовый ордер",
                              "Авансовый отчет", "Исковое заявление", "Жалоба на действия налогового органа",
                              "Заявление о государственной регистрации", "Договор займа", "Договор комиссии",
                              "Акт приемки-передачи", "Штатное расписание"};
const char* const kReferences[] = {"Ставки налога на прибыль", "Курсы валют ЦБ РФ", "Ставка рефинансирования ЦБ РФ",
                                   "Минимальный размер оплаты труда", "Сроки уплаты налогов и сборов",
                                   "Коды бюджетной классификации", "Нормы суточных при командировках",
                                   "Ставки акцизов", "Размеры пособий", "Прожиточный минимум"};
const char* const kCountries[] = {"Республики Беларусь", "Республики Казахстан", "Украины", "Республики Армения",
                                  "Федеративной Республики Германии", "Французской Республики", "Итальянской Республики",
                                  "Китайской Народной Республики", "Республики Польша", "Финляндской Республики"};
const char* const kTreatyTopics[] = {"об избежании двойного налогообложения доходов и имущества",
                                     "о сотрудничестве в области таможенного дела", "о взаимной защите инвестиций",
                                     "о торгово-экономическом сотрудничестве", "о международном автомобильном сообщении",
                                     "о сотрудничестве в области образования"};
const char* const kQualifiers[] = {"", " (в бухгалтерском учете)", " (в налоговом праве)", " (в гражданском праве)",
                                   " (банковский)", " (таможенный)", " (в трудовом праве)", " (на рынке ценных бумаг)"};

struct SourceDef {
  const char* name;
  Publish publish;
};
const SourceDef kSources[] = {
    {"001=Российская газета", Publish::kFederal},
    {"002=Собрание законодательства РФ", Publish::kFederal},
    {"003=Бюллетень нормативных актов федеральных органов исполнительной власти", Publish::kFederal},
    {"004=Вестник Высшего Арбитражного Суда РФ", Publish::kCourt},
    {"005=Бюллетень Верховного Суда РФ", Publish::kCourt},
    {"006=Главбух", Publish::kJournal},
    {"007=Бухгалтерский учет", Publish::kJournal},
    {"008=Финансовая газета", Publish::kJournal},
    {"009=Бюллетень международных договоров", Publish::kTreaty},
};

std::string c866(const char* utf8) { return toCp866(utf8); }

std::string dotted(int32_t day) {
  Date d = dateOf(day);
  return fmt("%02d.%02d.%04d", d.day, d.month, d.year);
}


// "О" or "Об" before a word beginning with a vowel.
std::string about(const std::string& topic) {
  uint8_t c = uint8_t(topic.empty() ? 0 : topic[0]);
  bool vowel = c == 0xA0 || c == 0xAE || c == 0xE3 || c == 0xED || c == 0xA8 || c == 0x80 || c == 0x8E ||
               c == 0x93 || c == 0x9D || c == 0x88;  // а о у э и
  return c866(vowel ? "Об " : "О ") + topic;
}

std::string cut(const std::string& s, size_t n) { return s.size() <= n ? s : s.substr(0, n); }

class Planner {
 public:
  explicit Planner(const BaseOptions& options) : options_(options), rng_(forSeed(options.seed, 1, uint64_t(options.setIndex))) {}

  BasePlan run();

 private:
  void makeSegments();
  void makeDocuments();
  void planDocument(DocPlan& d, size_t index);
  std::string makeTitle(Rng& r);
  void fileDocument(DocPlan& d, Rng& r);
  void guaranteeDates();
  void makeTopics();
  void makeBlobs();
  void makeComps();
  void makeMenus();
  void fileTrees();

  BaseOptions options_;
  Rng rng_;
  BasePlan plan_;
  int regions_[2] = {-1, -1};
  std::vector<uint16_t> segmentIds_;
  std::vector<int> shares_;
  std::vector<size_t> legislation_;  // indexes of documents others refer to
  int classThird_ = 0;               // generic third-level Class nodes per branch
  int keywordSubs_ = 0;
};

BasePlan Planner::run() {
  plan_.seed = options_.seed;
  // The build date: somewhere in the autumn of 2001 or the winter after.
  plan_.buildDay = dayNumber(Date{2001, 9, 1}) + int32_t(forSeed(options_.seed, 2) % 200);
  makeSegments();
  classThird_ = options_.docs >= 5000 ? 6 : options_.docs >= 1500 ? 3 : 0;
  keywordSubs_ = std::clamp(int(options_.docs / 400), 2, 12);
  makeDocuments();
  guaranteeDates();
  makeTopics();
  fileTrees();
  makeBlobs();
  makeComps();
  makeMenus();
  for (const char* c : kCategories) plan_.categoryNames.push_back(c866(c));
  return std::move(plan_);
}

void Planner::makeSegments() {
  int set = options_.setIndex;
  if (set < kSetCount) {
    plan_.fileName = kSets[set].fileName;
    regions_[0] = kSets[set].regions[0];
    regions_[1] = kSets[set].regions[1];
  } else {
    plan_.fileName = fmt("VSET%02d", set % 100);
    regions_[0] = set % kRegionCount;
  }
  for (const FederalSegmentDef& f : kFederal) {
    SegmentPlan s;
    s.id = f.id;
    s.title = c866(f.title);
    s.title2 = c866(f.title2);
    s.weight = f.weight;
    plan_.segments.push_back(s);
    segmentIds_.push_back(f.id);
    shares_.push_back(f.share);
  }
  int regionCount = regions_[1] >= 0 ? 2 : 1;
  std::string regionNames;
  for (int k = 0; k < regionCount; ++k) {
    const RegionDef& r = kRegions[regions_[k]];
    SegmentPlan s;
    s.id = r.segment;
    s.title = c866(r.segTitle);
    s.title2 = c866(r.segTitle2);
    s.weight = 3;
    plan_.segments.push_back(s);
    segmentIds_.push_back(r.segment);
    shares_.push_back(kRegionalShare / regionCount);
    if (k) regionNames += c866(", ");
    regionNames += c866(r.name);
  }
  std::sort(plan_.segments.begin(), plan_.segments.end(),
            [](const SegmentPlan& a, const SegmentPlan& b) { return a.id < b.id; });
  plan_.setTitle = c866("Комплект ВЕЛТРА: ") + regionNames;
  plan_.setTitle2 = c866("Федеральное законодательство и ") + regionNames;
}

int regionOfSegment(uint16_t segment) {
  for (int i = 0; i < kRegionCount; ++i)
    if (kRegions[i].segment == segment) return i;
  return -1;
}

void Planner::makeDocuments() {
  const int32_t n = options_.docs;
  plan_.docs.resize(size_t(n));
  DocId id = 100000;
  const size_t s = segmentIds_.size();
  for (int32_t i = 0; i < n; ++i) {
    DocPlan& d = plan_.docs[size_t(i)];
    d.id = id;
    id += 1 + (rng_.chance(0.15) ? int32_t(rng_.below(3)) : 0);
    // The first documents go round the segments, so each holds a few.
    uint16_t first = size_t(i) < 3 * s ? segmentIds_[size_t(i) % s]
                                       : segmentIds_[size_t(rng_.weighted(shares_.data(), int(s)))];
    d.segments.push_back(first);
    d.region = regionOfSegment(first);
    if (first != 33 && first != 34 && rng_.chance(0.07)) {
      // Also in a neighbouring block: a federal act in comments or court
      // practice, a regional act in the other region of the set.
      uint16_t extra = d.region >= 0 && regions_[1] >= 0 ? kRegions[regions_[d.region == regions_[0] ? 1 : 0]].segment
                                                         : uint16_t(1 + rng_.below(3));
      if (extra != first) d.segments.push_back(extra);
      std::sort(d.segments.begin(), d.segments.end());
    }
  }
  for (size_t i = 0; i < plan_.docs.size(); ++i) planDocument(plan_.docs[i], i);
}

std::string Planner::makeTitle(Rng& r) {
  const Lexicon& lx = Lexicon::get();
  double u = r.unit();
  if (u < 0.35) return about(r.pick(lx.topicsPrepositional).text);
  if (u < 0.55)
    return c866("О внесении изменений и дополнений в Федеральный закон \"") + about(r.pick(lx.topicsPrepositional).text) + "\"";
  if (u < 0.8) return c866("Об утверждении ") + r.pick(lx.approvals).text + " " + r.pick(lx.topicsGenitive).text;
  return c866("О порядке ") + r.pick(lx.topicsGenitive).text;
}

void Planner::planDocument(DocPlan& d, size_t index) {
  Rng r(forSeed(options_.seed, 3, uint64_t(d.id) + (uint64_t(options_.setIndex) << 32)));
  const Lexicon& lx = Lexicon::get();
  const int32_t B = plan_.buildDay;
  const uint16_t first = d.segments[0];

  // Kind.
  for (const SegmentKinds& sk : kSegmentKinds) {
    if (sk.segment == first || (sk.segment == 0 && d.region >= 0)) {
      d.kind = sk.kinds[r.weighted(sk.weights, 5)];
      break;
    }
  }
  const KindDef* k = &kKinds[d.kind];
  d.style = k->style;
  if (d.id == 100104) d.style = Style::kWebList, d.special = Special::kWebList, d.kind = kReferenceKind;
  else if (d.id == 100100) d.style = Style::kAbout, d.special = Special::kAbout, d.kind = kReferenceKind;
  else if (d.style != Style::kDictionary && r.chance(0.02)) d.style = Style::kOneLine;
  k = &kKinds[d.kind];

  // Dates.
  const int32_t start = dayNumber(Date{1991, 1, 1});
  d.adopted = std::max(start, B - 1 - int32_t(r.logNormal(900.0, 1.0)));
  if (d.style == Style::kDictionary) d.adopted = dayNumber(Date{1998, 3, 1}) + int32_t(r.below(400));
  const int32_t baseStart = dayNumber(Date{1996, 1, 1});
  d.included = d.adopted < baseStart ? baseStart + int32_t(r.below(500)) : d.adopted + 2 + int32_t(r.below(40));
  d.included = std::min(d.included, B);
  if (d.style != Style::kDictionary && r.chance(0.16)) {
    int changes = 1 + int(r.below(3));
    for (int c = 0; c < changes; ++c) {
      int32_t when = B - int32_t(r.logNormal(150.0, 1.2));
      if (when > d.included && when <= B) d.changed.push_back(when);
    }
    std::sort(d.changed.begin(), d.changed.end());
    d.changed.erase(std::unique(d.changed.begin(), d.changed.end()), d.changed.end());
  }
  bool legal = d.style == Style::kLaw || d.style == Style::kDecree || d.style == Style::kAct || d.style == Style::kLetter;
  if (legal && r.chance(0.06)) d.abolished = std::min(B, d.adopted + 30 + int32_t(r.below(uint32_t(std::max(1, B - d.adopted)))));
  if (legal && d.adopted > B - 80 && r.chance(0.3)) d.anonced = std::min(B, d.adopted + int32_t(r.below(10)));
  if (legal && r.chance(0.015)) d.lcontrol = B - int32_t(r.below(120));
  if (k->number == Number::kActN && r.chance(0.7)) d.registered = std::min(B, d.adopted + 10 + int32_t(r.below(30)));

  // Status.
  d.status = 0;
  if (d.abolished) d.status = 1;
  else if (d.anonced) d.status = 2;
  else if (d.style == Style::kProject) d.status = 3;
  else if (legal && r.chance(0.01)) d.status = 4;
  else if (!legal && d.style != Style::kCourt && d.style != Style::kTreaty) d.status = 5;

  // Authority, numbers and names.
  std::string authorityPath;
  std::string shortAuthority;  // genitive, in document names
  std::string heading = k->heading ? c866(k->heading) : std::string();
  std::string signer;
  const std::string surname = r.pick(lx.surnames).text;
  std::string signName = std::string(1, char(0x80 + r.below(16))) + "." + surname;
  d.docName = k->docName ? c866(k->docName) : std::string();
  if (d.style == Style::kAct || d.style == Style::kLetter) {
    const MinistryDef& m = kMinistries[r.below(kMinistryCount)];
    authorityPath = std::string(kFederalBodies) + "\\" + m.name;
    d.docName = c866(d.style == Style::kAct ? "Приказ " : "Письмо ") + c866(m.genitive);
    heading = c866(m.heading) + "\n" + heading;
    signer = c866(m.signer) + "\n" + signName;
  } else if (d.region >= 0 && (d.kind == 5 || d.kind == 6)) {
    const RegionDef& reg = kRegions[d.region];
    if (d.kind == 5) {
      authorityPath = std::string(kRegionalBodies) + "\\" + reg.legislature;
      d.docName = c866(reg.lawName);
      heading = c866(reg.lawHeading);
    } else {
      authorityPath = std::string(kRegionalBodies) + "\\" + (r.chance(0.7) ? reg.executive : reg.head);
      d.docName = c866(reg.actName);
      heading = c866(reg.actHeading);
    }
    signer = c866(reg.head) + "\n" + signName;
  } else if (d.kind == 9) {
    const char* courts[] = {"Высший Арбитражный Суд РФ", "ФАС Московского округа", "ФАС Северо-Западного округа",
                            "ФАС Поволжского округа", "ФАС Уральского округа"};
    const char* court = courts[r.below(5)];
    authorityPath = std::string(kCourts) + "\\" + court;
    d.docName = c866("Постановление ") + c866(court);
    heading = c866("ПОСТАНОВЛЕНИЕ\n") + upper866(c866(court));
    signer = c866("Председательствующий\n") + signName;
  } else if (d.style == Style::kTreaty) {
    authorityPath = r.chance(0.5) ? std::string(kFederalBodies) + "\\Правительство РФ"
                                  : std::string("Международные организации\\Совет глав правительств СНГ");
    signer = c866("За Правительство\nРоссийской Федерации\n") + signName;
  } else if (k->authority) {
    authorityPath = k->authority;
    if (d.kind == 0 || d.kind == 1) signer = c866("Президент\nРоссийской Федерации\n") + signName;
    else if (d.kind == 2) signer = c866("Председатель Правительства\nРоссийской Федерации\n") + signName;
    else signer = c866("Председатель\n") + signName;
  }
  if (!authorityPath.empty() && d.style != Style::kOneLine) d.authority = plan_.adopted.path(c866(authorityPath.c_str()));
  d.signer = signer;
  d.heading = heading;

  Date ad = dateOf(d.adopted);
  switch (k->number) {
    case Number::kNone: break;
    case Number::kFz: d.number = fmt("%d-", 1 + int(r.below(190))) + c866("ФЗ"); break;
    case Number::kPlain: d.number = fmt("%d", 1 + int(r.below(1500))); break;
    case Number::kActN: d.number = fmt("%d", 1 + int(r.below(300))) + (r.chance(0.5) ? c866("н") : std::string()); break;
    case Number::kLetter:
      d.number = fmt("%02d-%02d-%02d/%d", 1 + int(r.below(30)), 1 + int(r.below(9)), 1 + int(r.below(20)),
                     1 + int(r.below(2000)));
      break;
    case Number::kCourtP: d.number = fmt("%d-", 1 + int(r.below(30))) + c866("П"); break;
    case Number::kArbitration:
      d.number = c866("КА-А40/") + fmt("%d-%02d", 100 + int(r.below(9000)), ad.year % 100);
      break;
    case Number::kProject: d.number = fmt("%d-3", 10000 + int(r.below(180000))); break;
  }
  if (d.registered) d.rcode = fmt("%d", 1000 + int(r.below(3000)));

  // Title and names.
  std::string dateNum = c866(" от ") + dotted(d.adopted) + (d.number.empty() ? std::string() : c866(" N ") + d.number);
  switch (d.style) {
    case Style::kComment:
      d.title = c866("Комментарий: о порядке ") + r.pick(lx.topicsGenitive).text;
      d.fullName = c866("Статья: ") + d.title;
      break;
    case Style::kForm: {
      std::string form = c866(kForms[r.below(sizeof(kForms) / sizeof(kForms[0]))]);
      d.title = form;
      d.fullName = c866("Форма: ") + form;
      break;
    }
    case Style::kQa:
      d.title = capitalize866(r.pick(lx.subjects).text) + " " + r.pick(lx.modals).text + " " + r.pick(lx.actions).text + "?";
      d.fullName = c866("Вопрос: ") + d.title;
      break;
    case Style::kReference: {
      std::string ref = c866(kReferences[r.below(sizeof(kReferences) / sizeof(kReferences[0]))]);
      d.title = ref;
      d.fullName = c866("Справка: ") + ref;
      break;
    }
    case Style::kTreaty:
      d.title = c866("Соглашение между Правительством Российской Федерации и Правительством ") +
                c866(kCountries[r.below(10)]) + " " + c866(kTreatyTopics[r.below(6)]);
      d.fullName = d.title + c866(" (заключено в г. ") + r.pick(lx.cities).text + dotted(d.adopted) + ")";
      break;
    case Style::kDictionary: {
      d.term = int32_t(r.below(uint32_t(lx.terms.size())));
      std::string qual = c866(kQualifiers[r.below(sizeof(kQualifiers) / sizeof(kQualifiers[0]))]);
      d.title = d.kind == 19 ? lx.englishTerms[size_t(d.term)].text + " - " + lx.terms[size_t(d.term)].text
                             : lx.terms[size_t(d.term)].text + qual;
      d.fullName = d.title;
      break;
    }
    case Style::kCourt:
      d.title = d.kind == 7 ? c866("По делу о проверке конституционности положений ") + r.pick(lx.lawsGenitive).text
                : d.kind == 8 ? c866("О некоторых вопросах применения ") + r.pick(lx.lawsGenitive).text
                              : c866("О признании недействительным решения налогового органа");
      d.fullName = d.docName + dateNum + " \"" + d.title + "\"";
      break;
    default:
      d.title = makeTitle(r);
      d.fullName = d.docName + dateNum + " \"" + d.title + "\"";
      break;
  }
  if (d.style == Style::kOneLine) {
    if (d.docName.empty()) d.docName = c866("Документ");
    if (d.title.empty()) d.title = makeTitle(r);
    if (d.fullName.empty()) d.fullName = d.docName + dateNum + " \"" + d.title + "\"";
  }
  if (d.special == Special::kWebList) {
    d.title = c866("Список документов, размещаемых в сети Интернет");
    d.fullName = d.title;
  } else if (d.special == Special::kAbout) {
    d.title = c866("О системе ВЕЛТРА");
    d.fullName = d.title;
  }
  d.shortName = cut(d.fullName, 74);

  // Size of the text, and its articles.
  switch (d.style) {
    case Style::kOneLine: d.textTarget = 40; break;
    case Style::kWebList: d.textTarget = 600; break;
    case Style::kAbout: d.textTarget = 3000; break;
    default: d.textTarget = int32_t(std::clamp(r.logNormal(k->medianKb * kSizeScale, k->sigma), 150.0, 2.0e6)); break;
  }
  if (d.style == Style::kLaw || d.style == Style::kProject || d.style == Style::kTreaty)
    d.articles = std::clamp(d.textTarget / 1800, 1, 2000);
  else if (d.style == Style::kDecree && d.textTarget > 6000)
    d.articles = std::min(d.textTarget / 5000, 50);
  else if (d.style == Style::kDictionary)
    d.articles = 6;
  d.value101 = uint16_t(std::min(d.articles, 65535));

  // Header values.
  d.weight = int16_t(k->weight + int(r.below(5)));
  if (d.style == Style::kOneLine) d.weight = 500;
  d.flags = 0;
  if (r.chance(0.6)) d.flags |= 0x80;
  if (r.chance(0.7)) d.flags |= 0x40;

  // Categories, skipped revisions.
  if (d.style != Style::kDictionary && r.chance(0.4)) {
    d.categories.push_back(int(r.below(10)));
    if (r.chance(0.3)) d.categories.push_back(int(r.below(10)));
    std::sort(d.categories.begin(), d.categories.end());
    d.categories.erase(std::unique(d.categories.begin(), d.categories.end()), d.categories.end());
  }
  if (r.chance(0.01)) d.skippedRev = 1 + int32_t(r.below(40));

  // References to earlier documents.
  if (d.style != Style::kDictionary && d.style != Style::kOneLine && index > 0 && r.chance(0.55)) {
    int count = 1 + int(r.below(6));
    for (int c = 0; c < count; ++c) {
      size_t j = !legislation_.empty() && r.chance(0.7) ? legislation_[r.below(uint32_t(legislation_.size()))]
                                                        : size_t(r.below(uint32_t(index)));
      const DocPlan& t = plan_.docs[j];
      int32_t sub = t.articles > 0 && t.style != Style::kDictionary && r.chance(0.5) ? 1 + int32_t(r.below(uint32_t(t.articles))) : 0;
      d.refsOut.push_back(Ref{t.id, sub});
    }
    std::sort(d.refsOut.begin(), d.refsOut.end());
    d.refsOut.erase(std::unique(d.refsOut.begin(), d.refsOut.end()), d.refsOut.end());
  }
  if (d.style == Style::kLaw || d.style == Style::kDecree || d.style == Style::kAct) legislation_.push_back(index);

  fileDocument(d, r);
}

// Files a document under its nodes of the trees (the refs are added when
// the trees are finished).
void Planner::fileDocument(DocPlan& d, Rng& r) {
  const KindDef& k = kKinds[d.kind];
  // Territory.
  if (d.style == Style::kTreaty) d.territory = plan_.territory.path(c866("Международное право"));
  else if (d.region >= 0) d.territory = plan_.territory.path(c866(kRegions[d.region].district) + "\\" + c866(kRegions[d.region].name));
  else if (d.style != Style::kDictionary) d.territory = plan_.territory.path(c866("Российская Федерация"));
  // Type.
  d.type = plan_.type.path(c866(k.typePath));
  // Class: one or two leaves; dictionary entries under the reference branch.
  if (d.style == Style::kDictionary) d.classes.push_back(plan_.cls.path(c866(kClassReference[3])));
  if (d.style != Style::kDictionary && d.style != Style::kWebList) {
    int leaves = r.chance(0.25) ? 2 : 1;
    for (int c = 0; c < leaves; ++c) {
      uint32_t top = r.skewed(sizeof(kClassTop) / sizeof(kClassTop[0]), 0.8);
      int seconds = 0;
      while (seconds < 8 && kClassSecond[top][seconds]) ++seconds;
      std::string path = c866(kClassTop[top]) + "\\" + c866(kClassSecond[top][r.below(uint32_t(seconds))]);
      if (classThird_ > 0) path += "\\" + c866(kClassThird[r.below(uint32_t(classThird_))]);
      d.classes.push_back(plan_.cls.path(path));
    }
    std::sort(d.classes.begin(), d.classes.end());
    d.classes.erase(std::unique(d.classes.begin(), d.classes.end()), d.classes.end());
  }
  // Key words.
  if (d.style != Style::kDictionary && d.style != Style::kOneLine) {
    int words = 1 + int(r.below(4));
    for (int c = 0; c < words; ++c) {
      uint32_t top = r.skewed(sizeof(kKeywordTop) / sizeof(kKeywordTop[0]), 0.7);
      std::string word = c866(kKeywordTop[top]);
      int node = r.chance(0.2) ? plan_.keyword.path(word)
                               : plan_.keyword.path(word + "\\" + lower866(word) + " - " +
                                                    c866(kKeywordSub[r.below(uint32_t(keywordSubs_))]));
      if (std::find(d.keywords.begin(), d.keywords.end(), node) != d.keywords.end()) continue;
      d.keywords.push_back(node);
      d.keywordSubs.push_back(d.articles > 0 && d.style != Style::kDictionary && r.chance(0.3)
                                  ? 1 + int32_t(r.below(uint32_t(d.articles))) : 0);
    }
  }
  // Publication.
  if (k.publish != Publish::kNone && d.style != Style::kOneLine && r.chance(0.85)) {
    std::string source;
    if (k.publish == Publish::kRegional && d.region >= 0) {
      source = fmt("%03d=", 10 + d.region) + c866(kRegions[d.region].gazette);
    } else {
      std::vector<const char*> fits;
      for (const SourceDef& s : kSources)
        if (s.publish == k.publish) fits.push_back(s.name);
      if (fits.empty()) fits.push_back(kSources[0].name);
      source = c866(fits[r.below(uint32_t(fits.size()))]);
    }
    int32_t day = std::min(plan_.buildDay, d.adopted + 3 + int32_t(r.below(25)));
    Date p = dateOf(day);
    int yearDay = day - dayNumber(Date{p.year, 1, 1});
    int issue = 1 + yearDay / 3;
    int32_t issueDay = dayNumber(Date{p.year, 1, 1}) + (issue - 1) * 3;
    std::string path = source + "\\" + fmt("%03d=%d", p.year - 1900, p.year) + "\\" +
                       fmt("%03d=N %d ", issue, issue) + c866("от ") + dotted(issueDay);
    d.issue = plan_.publishedIn.path(path);
  }
}

// Every block gets entries in each of the five period indexes in its latest
// weeks, so that the new-documents menu of any target has all five lists.
void Planner::guaranteeDates() {
  const int32_t B = plan_.buildDay;
  for (const SegmentPlan& s : plan_.segments) {
    Rng r(forSeed(options_.seed, 4, s.id + (uint64_t(options_.setIndex) << 32)));
    std::vector<size_t> members;
    for (size_t i = 0; i < plan_.docs.size(); ++i) {
      const DocPlan& d = plan_.docs[i];
      if (std::binary_search(d.segments.begin(), d.segments.end(), s.id)) members.push_back(i);
    }
    if (members.empty()) continue;
    auto recent = [&](int32_t day) { return day > B - 35; };
    bool inc = false, chg = false, abo = false, ann = false, lco = false;
    for (size_t i : members) {
      const DocPlan& d = plan_.docs[i];
      inc |= recent(d.included);
      for (int32_t c : d.changed) chg |= recent(c);
      abo |= d.abolished && recent(d.abolished);
      ann |= d.anonced && recent(d.anonced);
      lco |= d.lcontrol && recent(d.lcontrol);
    }
    auto pick = [&]() -> DocPlan& { return plan_.docs[members[r.below(uint32_t(members.size()))]]; };
    if (!inc) {
      DocPlan& d = pick();
      d.included = B - int32_t(r.below(30));
      d.adopted = std::min(d.adopted, d.included - 3);
      d.changed.erase(std::remove_if(d.changed.begin(), d.changed.end(), [&](int32_t c) { return c <= d.included; }),
                      d.changed.end());
    }
    if (!chg) {
      DocPlan& d = pick();
      int32_t when = std::max(d.included + 1, B - int32_t(r.below(30)));
      if (when <= B) d.changed.push_back(when);
      else d.changed.push_back(B), d.included = std::min(d.included, B - 1);
      std::sort(d.changed.begin(), d.changed.end());
      d.changed.erase(std::unique(d.changed.begin(), d.changed.end()), d.changed.end());
    }
    if (!abo) pick().abolished = B - int32_t(r.below(30));
    if (!ann) pick().anonced = B - int32_t(r.below(30));
    if (!lco) pick().lcontrol = B - int32_t(r.below(30));
  }
  // Documents of the period lists are shown in the menus: flag 0x40.
  for (DocPlan& d : plan_.docs) {
    if (d.included >= dayNumber(Date{1998, 1, 1}) || !d.changed.empty() || d.abolished || d.anonced || d.lcontrol)
      d.flags |= 0x40;
    if (d.abolished && d.status == 0) d.status = 1;
  }
}

// The segment records name each block's topics: user information, tax
// calendar, business reference.
void Planner::makeTopics() {
  for (SegmentPlan& s : plan_.segments) {
    std::vector<DocPlan*> own;
    for (DocPlan& d : plan_.docs)
      if (d.segments[0] == s.id && d.special == Special::kNone && own.size() < 3) own.push_back(&d);
    bool regional = regionOfSegment(s.id) >= 0;
    auto make = [&](DocPlan* d, Special special, const char* title) {
      d->classes.push_back(plan_.cls.path(
          c866(kClassReference[special == Special::kUserInfo ? 0 : special == Special::kCalendar ? 1 : 2])));
      if (d->style == Style::kDictionary) d->classes.erase(d->classes.begin());  // not an entry any more
      d->special = special;
      d->style = Style::kReference;
      d->kind = kReferenceKind;
      d->title = c866(title) + s.title;
      d->fullName = d->title;
      d->shortName = cut(d->fullName, 74);
      d->articles = 0;
      d->textTarget = std::max(d->textTarget, 2500);
      d->number.clear();
      d->rcode.clear();
      d->registered = 0;
      d->keywordSubs.assign(d->keywords.size(), 0);
      d->issue = -1;
      d->authority = -1;
      d->status = 5;
      d->type = plan_.type.path(c866(kKinds[kReferenceKind].typePath));
    };
    if (!own.empty()) {
      make(own[0], Special::kUserInfo, "Информация для пользователя. ");
      s.userTopic = own[0]->id;
    }
    if (own.size() > 1 && (s.id == 1 || regional)) {
      make(own[1], Special::kCalendar, "Календарь бухгалтера. ");
      s.calendarTopic = own[1]->id;
    }
    if (own.size() > 2 && (s.id == 7 || regional)) {
      make(own[2], Special::kBusiness, "Бизнес-справка. ");
      s.businessTopic = own[2]->id;
    }
    if (s.id == 1 || regional) s.spla = 1000u + s.id;
  }
  // A document that was made a topic no longer has articles: references to
  // its articles point at the whole document.
  std::map<DocId, int32_t> articles;
  for (const DocPlan& d : plan_.docs) articles[d.id] = d.articles;
  for (DocPlan& d : plan_.docs) {
    for (Ref& ref : d.refsOut)
      if (ref.sub > articles[ref.doc]) ref.sub = 0;
    std::sort(d.refsOut.begin(), d.refsOut.end());
    d.refsOut.erase(std::unique(d.refsOut.begin(), d.refsOut.end()), d.refsOut.end());
  }
}

void Planner::fileTrees() {
  for (DocPlan& d : plan_.docs) {
    Ref whole{d.id, 0};
    d.kind = std::clamp(d.kind, 0, kKindCount - 1);
    int kindNode = plan_.docKind.path(c866(kKinds[d.kind].path));
    plan_.docKind.nodes[size_t(kindNode)].refs.push_back(whole);
    if (d.territory >= 0) plan_.territory.nodes[size_t(d.territory)].refs.push_back(whole);
    if (d.authority >= 0) plan_.adopted.nodes[size_t(d.authority)].refs.push_back(whole);
    if (d.type >= 0) plan_.type.nodes[size_t(d.type)].refs.push_back(whole);
    if (d.issue >= 0) plan_.publishedIn.nodes[size_t(d.issue)].refs.push_back(whole);
    for (int c : d.classes) plan_.cls.nodes[size_t(c)].refs.push_back(whole);
    for (size_t i = 0; i < d.keywords.size(); ++i)
      plan_.keyword.nodes[size_t(d.keywords[i])].refs.push_back(Ref{d.id, d.keywordSubs[i]});
  }
  auto renumber = [&](Tree& tree, auto&& each) {
    std::vector<int> remap = tree.finish();
    for (DocPlan& d : plan_.docs) each(d, remap);
  };
  auto one = [](int& node, const std::vector<int>& remap) {
    if (node >= 0) node = remap[size_t(node)];
  };
  renumber(plan_.territory, [&](DocPlan& d, const std::vector<int>& m) { one(d.territory, m); });
  renumber(plan_.adopted, [&](DocPlan& d, const std::vector<int>& m) { one(d.authority, m); });
  renumber(plan_.publishedIn, [&](DocPlan& d, const std::vector<int>& m) { one(d.issue, m); });
  renumber(plan_.type, [&](DocPlan& d, const std::vector<int>& m) { one(d.type, m); });
  renumber(plan_.keyword, [&](DocPlan& d, const std::vector<int>& m) {
    for (int& k : d.keywords) one(k, m);
  });
  renumber(plan_.docKind, [](DocPlan&, const std::vector<int>&) {});
  renumber(plan_.cls, [&](DocPlan& d, const std::vector<int>& m) {
    for (int& c : d.classes) one(c, m);
  });

  // Second slots. "Territory": the region's statistics code.
  for (Tree::Node& n : plan_.territory.nodes) {
    std::string code = "00000000";
    for (const RegionDef& reg : kRegions)
      if (n.name == c866(reg.name)) code = reg.okato;
    if (n.name == c866("Международное право")) code = "99000000";
    n.slot1 = code + std::string(1, '\0');
  }
  // "Adopted": the "Territory" paths of its documents' territories.
  std::map<DocId, int> territoryOf;
  for (const DocPlan& d : plan_.docs) territoryOf[d.id] = d.territory;
  for (Tree::Node& n : plan_.adopted.nodes) {
    std::vector<std::string> paths;
    for (const Ref& ref : n.refs) {
      int t = territoryOf[ref.doc];
      if (t >= 0) paths.push_back(plan_.territory.pathOf(t));
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    for (const std::string& p : paths) n.slot1 += p + std::string(1, '\0');
  }
  // "Class": its tags, the "DocKind" leaf paths of its documents.
  std::map<DocId, int> kindOf;
  for (const DocPlan& d : plan_.docs) kindOf[d.id] = d.kind;
  for (Tree::Node& n : plan_.cls.nodes) {
    std::vector<std::string> paths;
    for (const Ref& ref : n.refs) paths.push_back(c866(kKinds[kindOf[ref.doc]].path));
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    for (const std::string& p : paths) n.slot1 += p + std::string(1, '\0');
  }
  // "DocKind": a prefix instruction on the international treaties: graft
  // the children of the thematic branch that holds most of them.
  int treaties = -1;
  for (size_t i = 0; i < plan_.docKind.nodes.size(); ++i)
    if (plan_.docKind.pathOf(int(i)) == c866(kKinds[15].path)) treaties = int(i);
  if (treaties >= 0) {
    const std::string tag = c866(kKinds[15].path);
    int best = -1;
    size_t bestCount = 0;
    for (size_t i = 0; i < plan_.cls.nodes.size(); ++i) {
      const Tree::Node& n = plan_.cls.nodes[i];
      if (n.level != 0) continue;
      size_t count = 0;
      for (const Ref& ref : n.refs) count += kindOf[ref.doc] == 15;
      if (count > bestCount) best = int(i), bestCount = count;
    }
    if (best >= 0) plan_.docKind.nodes[size_t(treaties)].slot1 = "0::" + plan_.cls.nodes[size_t(best)].name + std::string(1, '\0');
  }
}

void Planner::makeBlobs() {
  Rng r(forSeed(options_.seed, 5, uint64_t(options_.setIndex)));
  int32_t next = 20000001;
  for (const DocPlan& d : plan_.docs) {
    double p = d.style == Style::kForm ? 0.3 : d.style == Style::kReference ? 0.15 : d.style == Style::kOneLine ? 0.0 : 0.025;
    // The first objects take every type in turn, inline and external.
    bool forced = plan_.blobs.size() < 8 && d.style != Style::kDictionary && d.id % 3 == 0;
    if (!forced && !r.chance(p)) continue;
    BlobPlan b;
    b.id = next;
    next += 1 + int32_t(r.below(2));
    b.owner = d.id;
    b.segments = d.segments;
    if (plan_.blobs.size() < 8) {
      b.type = BlobType(plan_.blobs.size() % 6);
    } else {
      int weights[] = {50, 15, 10, 8, 15, 2};
      b.type = BlobType(r.weighted(weights, 6));
      if (d.style == Style::kForm) b.type = r.chance(0.6) ? BlobType::kRtf : BlobType::kXls;
    }
    switch (b.type) {
      case BlobType::kPic: b.size = int32_t(std::clamp(r.logNormal(6000.0, 1.0), 200.0, 120000.0)); break;
      case BlobType::kRtf: b.size = int32_t(std::clamp(r.logNormal(12000.0, 0.8), 600.0, 150000.0)); break;
      case BlobType::kUrl: b.size = 40 + int32_t(r.below(120)); break;
      case BlobType::kMsg: b.size = 100 + int32_t(r.below(1500)); break;
      case BlobType::kXls: b.size = int32_t(std::clamp(r.logNormal(9000.0, 0.8), 800.0, 100000.0)); break;
      case BlobType::kMp3: b.size = int32_t(std::clamp(r.logNormal(60000.0, 0.6), 8000.0, 400000.0)); break;
    }
    b.external = b.size > 3000;
    if (plan_.blobs.size() < 8) b.external = plan_.blobs.size() % 2 == 1;
    if (b.external && b.size <= 16) b.size = 64;
    plan_.blobs.push_back(std::move(b));
  }
}

// Combinations of blocks by weight, as the wizard offers them, the last one
// the whole set.
void Planner::makeComps() {
  uint32_t total = 0;
  for (const SegmentPlan& s : plan_.segments) total += s.weight;
  struct Tier {
    const char* title;
    const char* title2;
    const char* target;
    uint32_t upper;
  };
  const Tier tiers[] = {
      {"Комплект ВЕЛТРА Базовый", "Основное законодательство", "VBASE", total * 3 / 10},
      {"Комплект ВЕЛТРА Стандарт", "Законодательство и судебная практика", "VSTD", total * 6 / 10},
      {"Комплект ВЕЛТРА Профессионал", "Законодательство, практика и комментарии", "VPROF", total - 1},
  };
  uint32_t lower = 1;
  for (const Tier& t : tiers) {
    if (t.upper < lower) continue;
    plan_.comps.push_back(CompPlan{lower, t.upper, c866(t.title), c866(t.title2), t.target});
    lower = t.upper + 1;
  }
  plan_.comps.push_back(CompPlan{lower, 65535, plan_.setTitle, plan_.setTitle2, plan_.fileName});
}

void Planner::makeMenus() {
  auto kind = [](int k) { return c866(kKinds[k].path); };
  auto top = [&](int k) { return kind(k).substr(0, kind(k).find('\\')); };
  plan_.menus = {
      {"Docs", {top(0)}},  {"Comm", {top(10)}}, {"Form", {top(11)}}, {"Proj", {top(14)}},
      {"Prak", {top(7)}},  {"Inte", {top(15)}}, {"Ques", {top(16)}}, {"Bref", {top(17), top(16)}},
  };
}

}  // namespace

std::string setFileName(int setIndex) {
  if (setIndex >= 0 && setIndex < kSetCount) return kSets[setIndex].fileName;
  return fmt("VSET%02d", setIndex % 100);
}

BasePlan makePlan(const BaseOptions& options) { return Planner(options).run(); }

}  // namespace veltra::distgen
