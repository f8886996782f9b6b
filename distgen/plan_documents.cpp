// The documents: their ids and blocks, kinds, dates, status, authorities,
// numbers, names, sizes, header values and references.
#include "distgen/planner.h"

#include <algorithm>

#include "distgen/cp866.h"
#include "distgen/lexicon.h"
#include "distgen/plan_tables.h"

namespace veltra::distgen {

// Gives out ids and blocks in a first pass over the shared generator rng_, then plans the
// documents one by one in id order. It reads the block ids, shares and regions that makeSegments
// fills, so that has to run before. Each document's details come from its own stream and end with
// fileDocument, which files it in the trees. The order of the second pass matters, because a
// document refers back to ones already planned and legislation_ grows along the way.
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
      // The sort makes segments[0] the lowest id, not always the block drawn first: 7 drawn with 2
      // added gives {2, 7}. planDocument chooses the kind by segments[0], while region stays that
      // of the drawn block. guaranteeDates searches the list by bisection and needs it ascending.
      std::sort(d.segments.begin(), d.segments.end());
    }
  }
  for (size_t i = 0; i < plan_.docs.size(); ++i) planDocument(plan_.docs[i], i);
}

// One draw picks the pattern: 35% a plain topic, 20% an amendment, 25% an approval and 20% a
// procedure. A draw of 0.6 falls past 0.55 and gives an approval.
std::string Planner::makeTitle(Rng& r) {
  const Lexicon& lx = Lexicon::get();
  double u = r.unit();
  if (u < 0.35) return about(r.pick(lx.topicsPrepositional).text);
  if (u < 0.55)
    return c866("О внесении изменений и дополнений в Федеральный закон \"") + about(r.pick(lx.topicsPrepositional).text) + "\"";
  if (u < 0.8) return c866("Об утверждении ") + r.pick(lx.approvals).text + " " + r.pick(lx.topicsGenitive).text;
  return c866("О порядке ") + r.pick(lx.topicsGenitive).text;
}

// Expects id, segments and region to be set. The steps share one stream, so adding, removing or
// moving a draw changes what is drawn after it for this document. The index is the document's
// place in plan_.docs and bounds its references.
void Planner::planDocument(DocPlan& d, size_t index) {
  // The set index goes above the low 32 bits, so the same id gets another stream in another set:
  // id 100000 in set 1 adds up to 4295067296.
  Rng r(forSeed(options_.seed, 3, uint64_t(d.id) + (uint64_t(options_.setIndex) << 32)));
  const Lexicon& lx = Lexicon::get();
  const int32_t B = plan_.buildDay;
  const uint16_t first = d.segments[0];

  // Kind.
  for (const SegmentKinds& sk : kSegmentKinds) {
    // The first matching row wins. A row with segment 0 fits whatever region the document has, so
    // a row for one exact regional block must stand before it. Without a match the kind stays 0.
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
  // Read again because the two special ids have moved to the reference kind. A document turned
  // into a one-liner keeps its drawn kind, so its number and name still follow that row.
  k = &kKinds[d.kind];

  // Dates.
  const int32_t start = int32_t(storage::daysFromCivil(1991, 1, 1));
  // Held at the start of 1991, which is day 7670. With a build on day 10700 a draw of 900 gives
  // 9799, while a draw of 5000 would give 5699 and becomes 7670.
  d.adopted = std::max(start, B - 1 - int32_t(r.logNormal(900.0, 1.0)));
  if (d.style == Style::kDictionary) d.adopted = int32_t(storage::daysFromCivil(1998, 3, 1)) + int32_t(r.below(400));
  const int32_t baseStart = int32_t(storage::daysFromCivil(1996, 1, 1));
  // Documents older than 1996 enter the base during 500 days from 1996-01-01, day 9496; later ones
  // enter 2 to 41 days after adoption. Day 9000 gives 9496 to 9995, and day 9799 gives 9801 to
  // 9840. The next line caps this at the build day.
  d.included = d.adopted < baseStart ? baseStart + int32_t(r.below(500)) : d.adopted + 2 + int32_t(r.below(40));
  d.included = std::min(d.included, B);
  if (d.style != Style::kDictionary && r.chance(0.16)) {
    int changes = 1 + int(r.below(3));
    for (int c = 0; c < changes; ++c) {
      int32_t when = B - int32_t(r.logNormal(150.0, 1.2));
      // A change has to fall after the day of inclusion. Other draws are dropped, not repeated, so
      // a document chosen for changes can end up with none.
      if (when > d.included && when <= B) d.changed.push_back(when);
    }
    std::sort(d.changed.begin(), d.changed.end());
    d.changed.erase(std::unique(d.changed.begin(), d.changed.end()), d.changed.end());
  }
  bool legal = d.style == Style::kLaw || d.style == Style::kDecree || d.style == Style::kAct || d.style == Style::kLetter;
  // max(1, ...) keeps the bound of the draw above zero, and the cap keeps the date within the
  // build. With a build on day 10700 and adoption on 10690, 30 days or more are added and the
  // result is 10700.
  if (legal && r.chance(0.06)) d.abolished = std::min(B, d.adopted + 30 + int32_t(r.below(uint32_t(std::max(1, B - d.adopted)))));
  if (legal && d.adopted > B - 80 && r.chance(0.3)) d.anonced = std::min(B, d.adopted + int32_t(r.below(10)));
  if (legal && r.chance(0.015)) d.lcontrol = B - int32_t(r.below(120));
  if (k->number == Number::kActN && r.chance(0.7)) d.registered = std::min(B, d.adopted + 10 + int32_t(r.below(30)));

  // Status.
  d.status = 0;
  // The order ranks the states, since a document can have several of these dates: one both
  // abolished and announced gets 1. Court documents and treaties keep 0 unless an earlier case
  // fits; the other non-legal styles get 5.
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
  // In cp866 the bytes 0x80 to 0x8F are the capitals А to П, so a draw of 2 gives the initial В.
  std::string signName = std::string(1, char(0x80 + r.below(16))) + "." + surname;
  d.docName = k->docName ? c866(k->docName) : std::string();
  // The cases go from special to general: ministries by style, regional laws and acts, courts,
  // treaties, then the authority of the kind table. A one-liner of a ministry kind no longer has
  // the act or letter style, so it passes the first case by.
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
  // The node number is provisional; fileTrees replaces it once the tree is finished.
  if (!authorityPath.empty() && d.style != Style::kOneLine) d.authority = plan_.adopted.path(c866(authorityPath.c_str()));
  d.signer = signer;
  d.heading = heading;

  storage::BaseDate ad = storage::dateOfDay(d.adopted);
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
      // The suffix is the year of adoption in two digits: day 9799 lies in October 1996 and gives
      // -96.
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
      // One index serves both word lists, so englishTerms must run parallel to terms and be at
      // least as long. Kind 19 shows the English term first; the other dictionary kinds show the
      // Russian term with a qualifier.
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
  // These replace the title and full name from the switch, and have to do so before the short name
  // is cut from the full one.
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
  // A law of 18000 bytes gets 10 articles and one of 900 bytes still gets 1. A decree gets them
  // only above 6000 bytes: 40000 gives 8. Styles not named here keep 0, which also means that
  // references to them carry no article.
  if (d.style == Style::kLaw || d.style == Style::kProject || d.style == Style::kTreaty)
    d.articles = std::clamp(d.textTarget / 1800, 1, 2000);
  else if (d.style == Style::kDecree && d.textTarget > 6000)
    d.articles = std::min(d.textTarget / 5000, 50);
  else if (d.style == Style::kDictionary)
    d.articles = 6;
  d.value101 = uint16_t(std::min(d.articles, 65535));

  // Header values.
  d.weight = int16_t(k->weight + int(r.below(5)));
  // Replaces the weight computed from the kind; the draw above is still made.
  if (d.style == Style::kOneLine) d.weight = 500;
  d.flags = 0;
  if (r.chance(0.6)) d.flags |= 0x80;
  // This draw is not final: guaranteeDates later sets 0x40 on documents that belong in the period
  // lists.
  if (r.chance(0.7)) d.flags |= 0x40;

  // Categories, skipped revisions.
  if (d.style != Style::kDictionary && r.chance(0.4)) {
    d.categories.push_back(int(r.below(10)));
    if (r.chance(0.3)) d.categories.push_back(int(r.below(10)));
    std::sort(d.categories.begin(), d.categories.end());
    // Both draws can hit the same row, and a category may be listed once only.
    d.categories.erase(std::unique(d.categories.begin(), d.categories.end()), d.categories.end());
  }
  if (r.chance(0.01)) d.skippedRev = 1 + int32_t(r.below(40));

  // References to earlier documents.
  if (d.style != Style::kDictionary && d.style != Style::kOneLine && index > 0 && r.chance(0.55)) {
    int count = 1 + int(r.below(6));
    for (int c = 0; c < count; ++c) {
      // Seven times in ten the target is earlier legislation, otherwise some document before this
      // one. Either way it is already planned, so its article count can be read.
      size_t j = !legislation_.empty() && r.chance(0.7) ? legislation_[r.below(uint32_t(legislation_.size()))]
                                                        : size_t(r.below(uint32_t(index)));
      const DocPlan& t = plan_.docs[j];
      // Articles count from 1, and 0 means the whole document. makeTopics sets the number back to
      // 0 if the target loses its articles later.
      int32_t sub = t.articles > 0 && t.style != Style::kDictionary && r.chance(0.5) ? 1 + int32_t(r.below(uint32_t(t.articles))) : 0;
      d.refsOut.push_back(Ref{t.id, sub});
    }
    std::sort(d.refsOut.begin(), d.refsOut.end());
    d.refsOut.erase(std::unique(d.refsOut.begin(), d.refsOut.end()), d.refsOut.end());
  }
  // Added after the references are drawn, so a document can't pick itself.
  if (d.style == Style::kLaw || d.style == Style::kDecree || d.style == Style::kAct) legislation_.push_back(index);

  // Comes last because filing reads the style, kind, adoption day and article count, and goes on
  // drawing from the same stream.
  fileDocument(d, r);
}

}  // namespace veltra::distgen
