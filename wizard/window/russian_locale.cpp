#include "wizard/window/russian_locale.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <clocale>
#include <optional>

namespace veltra::window {
namespace {

constexpr char kTimeVariable[] = "LC_TIME";
constexpr char kRussian[] = "ru_RU.UTF-8";

// LC_TIME as it was before prepareRussianLocale changed it.
std::optional<QByteArray>& savedTimeLocale() {
  static std::optional<QByteArray> saved;
  return saved;
}
bool& prepared() {
  static bool done = false;
  return done;
}

}  // namespace

void prepareRussianLocale() {
  if (prepared()) return;
  prepared() = true;
  if (qEnvironmentVariableIsSet(kTimeVariable)) savedTimeLocale() = qgetenv(kTimeVariable);
  // LC_ALL overrides LC_TIME for Qt as for the C library.
  if (!qEnvironmentVariableIsEmpty("LC_ALL")) return;
  qputenv(kTimeVariable, kRussian);
}

bool installRussianTexts() {
  if (prepared()) {
    // Qt has read the system locale: the environment goes back, and the C
    // library's locale is taken from it again as Qt took it while starting
    // (a Russian locale the system lacks made that whole call fail, which
    // left every category "C").
    if (savedTimeLocale())
      qputenv(kTimeVariable, *savedTimeLocale());
    else
      qunsetenv(kTimeVariable);
    (void)std::setlocale(LC_ALL, "");
  }
  const QLocale russian(QLocale::Russian, QLocale::Russia);
  QLocale::setDefault(russian);
  static QTranslator* texts = nullptr;
  if (texts) return true;
  auto* loaded = new QTranslator(QCoreApplication::instance());
  if (!loaded->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(loaded)) {
    delete loaded;
    return false;
  }
  texts = loaded;
  return true;
}

}  // namespace veltra::window
