// The window speaks Russian throughout, whatever the user's locale: Qt's
// own texts (standard buttons, the folder picker) from Qt's Russian
// translations, and numbers and dates (the picker's "Date Modified"
// column) in the Russian locale.
//
// prepareRussianLocale() goes before the QApplication is made: Qt reads the
// system locale, which the folder picker uses for its dates, from the
// environment while it starts (LC_TIME is set for that moment only; the
// environment and the C library's locale are put back afterwards by
// installRussianTexts). installRussianTexts() goes after: it makes Russian
// the default locale and loads the translations; false when Qt's Russian
// translations are not installed.
#pragma once

namespace veltra::window {

void prepareRussianLocale();
bool installRussianTexts();

}  // namespace veltra::window
