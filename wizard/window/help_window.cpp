/*
 * Keeps the help pages as HTML literals and shows them in a text browser that is a window of its
 * own. showContext() asks page() for the text of a step, falls back to the first page when it gets
 * none, and only then records the context and brings the window forward. Closing by Escape merely
 * hides the window, so the same object can be shown again.
 */
#include "wizard/window/help_window.h"

#include <QKeyEvent>

namespace veltra::window {
namespace {

// page() decodes these literals as UTF-8, so they must reach the program in that encoding. A raw
// literal ends at the first closing parenthesis followed directly by a double quote, so a page
// must not contain that pair; quotation marks are written as entities.
const char kChoosing[] = R"(<h3>Выбор комплекта</h3>
<p>Мастер нашёл на дистрибутиве комплекты и показывает их в дереве. У каждого
комплекта раскрыт список его информационных блоков.</p>
<ul>
<li>Отмеченный блок будет установлен, неотмеченный &mdash; нет. Отметку
меняет пробел или клавиша &laquo;-&raquo; на выбранном блоке, а также щелчок
мышью по значку блока. Щелчок по названию блока только выбирает его.</li>
<li>Нельзя снять отметку с последнего отмеченного блока: комплект не может быть
пустым. Мастер подаёт сигнал, на три секунды показывает причину и возвращает
отметку.</li>
<li>Сочетание отмеченных блоков определяет, какой комплект будет установлен;
его название видно у корня дерева и в строке &laquo;Будет установлен&raquo;.
Если такого сочетания нет, кнопка &laquo;Далее&raquo; недоступна.</li>
<li>Строки внизу показывают, сколько места нужно для установки и сколько
свободно на диске.</li>
</ul>
<p>Когда выбор сделан, нажмите &laquo;Далее &gt;&raquo; (Alt+Д или Enter).
&laquo;Отмена&raquo; (Alt+О или Esc) закрывает мастер.</p>
<p>Если установленный комплект обновляется, мастер предлагает только тот
комплект дистрибутива, который его продолжает, с прежним набором блоков.</p>)";

const char kPreparing[] = R"(<h3>Подготовка установки</h3>
<p>Мастер проверяет, хватает ли места на диске (если его может не хватить,
он спросит, продолжать ли установку), и выбирает имя устанавливаемой базы.</p>
<p>При обновлении установленная база закрывается для рабочих станций: в
VELTRA.INI вместо каталога данных записывается отметка блокировки и
создаётся файл блокировки. Пока рабочие станции не освободят базу, мастер
ждёт (до трёх минут) и показывает это в строке состояния. Если база так и не
освободится, обновление не производится, а прежняя база остаётся на месте.</p>
<p>&laquo;Отмена&raquo; во время ожидания прекращает установку; всё, что
мастер успел изменить, возвращается.</p>)";

const char kInstalling[] = R"(<h3>Установка данных</h3>
<p>Мастер строит базу из выбранных блоков комплекта: переносит документы,
перестраивает все указатели, создаёт служебные документы и упаковывает
файлы. Ход работы показывают полоса и строка состояния.</p>
<p>&laquo;Отмена&raquo; приостанавливает установку и спрашивает, прервать ли
её. Ответ &laquo;Нет&raquo; продолжает установку с того же места. Ответ
&laquo;Да&raquo; прерывает её: недостроенная база удаляется, а при обновлении
восстанавливается прежняя.</p>
<p>Если мастер попросит вставить диск, вставьте диск с указанным номером и
нажмите OK.</p>)";

const char kDone[] = R"(<h3>Установка завершена</h3>
<p>Комплект установлен и записан в реестр установленных баз, каталог данных
записан в VELTRA.INI. Строка &laquo;Установка заняла&raquo; показывает время
установки.</p>
<p>Нажмите &laquo;Выход&raquo;, чтобы закрыть мастер.</p>)";

}  // namespace

HelpWindow::HelpWindow(QWidget* parent) : QTextBrowser(parent) {
  // Qt::Dialog makes this a top-level window even though it has a parent; without a window flag it
  // would be drawn inside the parent.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QString::fromUtf8("Справка: Мастер установки данных"));
  // A clicked link must not make the browser load another document in place of the page.
  setOpenLinks(false);
  setAccessibleName(windowTitle());
  resize(480, 400);
}

// An empty result means "no such page" and showContext() relies on it. A new step needs its own
// case here, or its help falls back to the page of context 60.
QString HelpWindow::page(int context) {
  switch (context) {
    case 60: return QString::fromUtf8(kChoosing);
    case 70: return QString::fromUtf8(kPreparing);
    case 100: return QString::fromUtf8(kInstalling);
    case 110: return QString::fromUtf8(kDone);
    default: return QString();
  }
}

void HelpWindow::keyPressEvent(QKeyEvent* event) {
  // Only a bare Escape hides the window; with a modifier such as Shift the key goes to the browser
  // like the others.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->accept();
    hide();
    return;
  }
  QTextBrowser::keyPressEvent(event);
}

void HelpWindow::showContext(int context) {
  QString html = page(context);
  if (html.isEmpty()) {
    // The fallback is stored too: showContext(65) shows page 60, and context() then returns 60,
    // not 65. The result is not tested again, so context 60 must keep a page.
    context = 60;
    html = page(context);
  }
  context_ = context;
  setHtml(html);
  show();
  // show() does nothing for a window already visible, so it is also raised and activated in case
  // it lies behind others.
  raise();
  activateWindow();
}

}  // namespace veltra::window
