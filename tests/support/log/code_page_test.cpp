#include "support/log/code_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/log/iconv_helper.h"

namespace veltra::support {
namespace {

using test::decodeByte;
using test::encodeChar;
using test::inPage;
using test::kIconvNames;

constexpr int kKeep = -1;  // the byte passes unchanged

// The positions where our tables knowingly depart from the published pages.
// Earlier entries win over later ones for the same byte.
struct Departure {
  int from;
  int to;
  int first;
  int last;
  int value;  // or kKeep
};

constexpr Departure kDepartures[] = {
    // Symbols that DOS shows at three control positions.
    {kCp866, kCp1251, 0x0F, 0x0F, 0xA4},
    {kCp866, kCp1251, 0x14, 0x14, 0xB6},
    {kCp866, kCp1251, 0x15, 0x15, 0xA7},
    {kMacCyrillic, kCp1251, 0x0F, 0x0F, 0xA4},
    {kMacCyrillic, kCp1251, 0x14, 0x14, 0xB6},
    {kMacCyrillic, kCp1251, 0x15, 0x15, 0xA7},
    // Line feed becomes a space on the way to Mac Cyrillic.
    {kCp866, kMacCyrillic, 0x0A, 0x0A, 0x20},
    {kCp1251, kMacCyrillic, 0x0A, 0x0A, 0x20},
    // Ё and ё between cp866 and cp1251.
    {kCp866, kCp1251, 0xF0, 0xF0, 0x5F},
    {kCp866, kCp1251, 0xF1, 0xF1, 0xB1},
    {kCp1251, kCp866, 0xA8, 0xA8, 0x22},
    {kCp1251, kCp866, 0xB8, 0xB8, 0x2C},
    // Box drawing rows.
    {kCp866, kCp1251, 0xB3, 0xB3, 0xA6},
    {kCp866, kCp1251, 0xDD, 0xDD, 0xA6},
    {kCp866, kCp1251, 0xB0, 0xDF, 0x5F},
    {kCp866, kKoi8r, 0xC4, 0xC4, 0x2D},
    {kCp866, kKoi8r, 0xB0, 0xDF, kKeep},
    // The first row of cp1251's upper half, and its no-break space.
    {kCp1251, kCp866, 0x80, 0x9F, kKeep},
    {kCp1251, kCp866, 0xA0, 0xA0, 0x20},
    {kCp1251, kKoi8r, 0x80, 0xA0, kKeep},
};

const Departure* departureAt(int from, int to, int byte) {
  for (const Departure& d : kDepartures) {
    if (d.from == from && d.to == to && byte >= d.first && byte <= d.last) return &d;
  }
  return nullptr;
}

bool isRussianLetter(char32_t c) { return (c >= 0x0410 && c <= 0x044F) || c == 0x0401 || c == 0x0451; }
bool isCyrillic(char32_t c) { return c >= 0x0400 && c <= 0x04FF; }

// Every byte of every ordered pair: the published mapping wherever the
// target page has the character, the listed departures where we differ on
// purpose, and never a Russian letter as a stand-in for a missing sign.
TEST(CodePageTables, EveryPairAgreesWithPublishedPages) {
  for (int from = 0; from < 4; ++from) {
    EXPECT_EQ(conversionTable(from, from), nullptr);
    for (int to = 0; to < 4; ++to) {
      if (from == to) continue;
      SCOPED_TRACE(std::string(kIconvNames[from]) + " -> " + kIconvNames[to]);
      const uint8_t* table = conversionTable(from, to);
      ASSERT_NE(table, nullptr);
      int letters = 0;
      for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE("byte " + std::to_string(b));
        std::optional<char32_t> ch = decodeByte(from, static_cast<uint8_t>(b));
        if (ch && isRussianLetter(*ch)) ++letters;
        if (const Departure* d = departureAt(from, to, b)) {
          EXPECT_EQ(table[b], d->value == kKeep ? b : d->value);
          continue;
        }
        if (b < 0x80) {
          EXPECT_EQ(table[b], b);
          continue;
        }
        if (!ch) continue;  // unassigned in the source page: any byte will do
        if (std::optional<uint8_t> target = encodeChar(to, *ch)) {
          EXPECT_EQ(table[b], *target);
        } else {
          EXPECT_FALSE(isRussianLetter(*ch)) << "every page has all Russian letters";
          // A missing sign or line may stand in as anything but a letter;
          // a missing letter (Є, Ў, ...) may become its look-alike.
          std::optional<char32_t> got = decodeByte(to, table[b]);
          if (!isCyrillic(*ch)) {
            EXPECT_FALSE(got && isRussianLetter(*got)) << "a sign became a letter";
          }
        }
      }
      EXPECT_EQ(letters, 66);  // А-Я, а-я, Ё, ё
    }
  }
}

TEST(CodePageTables, OutOfRangePagesHaveNoTable) {
  EXPECT_EQ(conversionTable(-1, kCp866), nullptr);
  EXPECT_EQ(conversionTable(kCp866, 4), nullptr);
  const uint8_t* identity = identityTable();
  for (int b = 0; b < 256; ++b) EXPECT_EQ(identity[b], b);
}

TEST(RecodeText, ConvertsRussianWordsBetweenPages) {
  const std::string word = "Закон о связи, статья 5\n";
  std::string src = inPage(kCp866, word);
  std::string dest(src.size() + 1, '\x7F');
  EXPECT_EQ(recodeText(kCp866, kCp1251, dest.data(), src.c_str()), dest.data());
  EXPECT_STREQ(dest.c_str(), inPage(kCp1251, word).c_str());

  // Ё becomes a double quote and ё a comma on the way to cp866.
  std::string yo = inPage(kCp1251, "Ёлка ёж");
  std::string out(yo.size() + 1, '\0');
  recodeText(kCp1251, kCp866, out.data(), yo.c_str());
  EXPECT_STREQ(out.c_str(), ("\"" + inPage(kCp866, "лка ") + "," + inPage(kCp866, "ж")).c_str());
}

TEST(RecodeText, NullSameAndUnknownPages) {
  EXPECT_EQ(recodeText(kKoi8r, kCp866, nullptr, "abc"), nullptr);

  // A null source converts the buffer in place.
  std::string buf = inPage(kKoi8r, "Приказ");
  recodeText(kKoi8r, kCp1251, buf.data(), nullptr);
  EXPECT_EQ(buf, inPage(kCp1251, "Приказ"));

  // Same page or an unknown one: a copy, or nothing with one buffer.
  const std::string text = inPage(kCp866, "Тест");
  for (auto [from, to] : {std::pair<int, int>{kCp866, kCp866}, {kCp866, 9}, {-2, kCp866}}) {
    char copy[16] = {};
    EXPECT_STREQ(recodeText(from, to, copy, text.c_str()), text.c_str());
    std::string same = text;
    recodeText(from, to, same.data(), same.data());
    EXPECT_EQ(same, text);
  }
}

TEST(RecodeText, OverlappingBuffersReadEveryByteBeforeWritingIt) {
  const std::string word = inPage(kCp866, "Указ");
  // Destination one byte past the source, and one byte before it.
  std::string forward = word + std::string(2, '\0');
  recodeText(kCp866, kKoi8r, forward.data() + 1, forward.data());
  EXPECT_STREQ(forward.c_str() + 1, inPage(kKoi8r, "Указ").c_str());

  std::string backward = "x" + word;
  recodeText(kCp866, kKoi8r, backward.data(), backward.data() + 1);
  EXPECT_STREQ(backward.c_str(), inPage(kKoi8r, "Указ").c_str());
}

TEST(Recode, StringKeepsEmbeddedNulsAndConvertsAround) {
  std::string text = inPage(kKoi8r, "да") + std::string(1, '\0') + inPage(kKoi8r, "нет");
  std::string want = inPage(kCp866, "да") + std::string(1, '\0') + inPage(kCp866, "нет");
  EXPECT_EQ(recode(kKoi8r, kCp866, text), want);
  EXPECT_EQ(recode(kKoi8r, kKoi8r, text), text);
  EXPECT_EQ(recode(kKoi8r, 5, text), text);
}

// Every byte of every page becomes the character the published page gives.
TEST(ToUtf8, EveryByteOfEveryPageMatchesPublishedPages) {
  for (int page = 0; page < 4; ++page) {
    SCOPED_TRACE(kIconvNames[page]);
    for (int b = 0; b < 256; ++b) {
      char c = static_cast<char>(b);
      std::string want =
          test::iconvConvert(kIconvNames[page], "UTF-8", std::string_view(&c, 1)).value_or("\xEF\xBF\xBD");
      EXPECT_EQ(toUtf8(page, std::string_view(&c, 1)), want) << "byte " << b;
    }
  }
  EXPECT_EQ(toUtf8(kCp866, inPage(kCp866, "Статья 1 ╔═╗")), "Статья 1 ╔═╗");
  EXPECT_EQ(toUtf8(7, "\xE1\x01"), "\xE1\x01");
}

}  // namespace
}  // namespace veltra::support
