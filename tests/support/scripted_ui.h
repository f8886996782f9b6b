// A face for the installer core that the tests drive: it records every call
// (status texts, information lines, tree items with their images, message
// boxes, the "Attention" dialog, folder pickers, beeps, help, the result)
// and answers questions and folder choices from a script.
//
// Unscripted questions get the cautious answer: No for Yes/No, Cancel for
// OK/Cancel, OK for a plain box; the "Attention" dialog gets Cancel and the
// folder picker no folder.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wizard/wizard_ui.h"

namespace veltra::test {

class ScriptedUi : public wizard::WizardUi {
 public:
  using Answer = wizard::Answer;
  using Buttons = wizard::Buttons;
  using Icon = wizard::Icon;
  using TreeImage = wizard::TreeImage;

  struct Box {
    std::string text;
    std::string caption;
    Buttons buttons;
    Icon icon;
    bool defaultNo;
  };
  struct Item {
    int data;
    int parent;
    std::string text;
    TreeImage image;
  };

  // The script.
  std::deque<Answer> answers;
  std::deque<bool> attentionAnswers;                   // true = Browse
  std::deque<std::optional<std::string>> folders;
  // Called with each box before it is answered (to change the world meanwhile).
  std::function<void(const Box&)> onBox;

  // What was shown.
  std::vector<std::string> statuses;
  std::map<int, std::string> lines;
  std::vector<Item> items;  // the tree as it stands, in insertion order
  int selected = -1;
  bool treeEnabled = true;
  bool nextEnabled = true;
  bool cancelEnabled = true;
  bool nextDefault = false;
  std::string cancelText;
  int progressLow = 0, progressHigh = 0, progress = 0;
  std::vector<std::pair<int, int>> progressHistory;  // (top of the range, position) of each setProgress
  bool progressShown = true;
  std::vector<Box> boxes;
  std::vector<std::string> attentions;
  std::vector<std::string> folderTitles;
  std::vector<std::pair<int, int>> beeps;  // (hz, ms)
  int helpContext = 0;
  std::vector<std::pair<std::string, int>> helpShown;
  int helpClosed = 0;
  std::optional<int> result;
  int finishCalls = 0;

  void setStatus(const std::string& text) override { statuses.push_back(text); }
  void setInfoLine(int control, const std::string& text) override { lines[control] = text; }
  void setProgressRange(int low, int high) override {
    progressLow = low;
    progressHigh = high;
  }
  void setProgress(int position) override {
    progress = position;
    progressHistory.emplace_back(progressHigh, position);
  }
  void showProgress(bool shown) override { progressShown = shown; }

  void clearTree() override {
    items.clear();
    selected = -1;
  }
  void addTreeItem(int data, int parentData, const std::string& text, TreeImage image) override {
    items.push_back(Item{data, parentData, text, image});
  }
  void removeTreeItem(int data) override {
    std::erase_if(items, [data](const Item& i) { return i.data == data || i.parent == data; });
  }
  void setTreeItem(int data, const std::string& text, TreeImage image) override {
    if (Item* i = item(data)) {
      i->text = text;
      i->image = image;
    }
  }
  void selectTreeItem(int data) override { selected = data; }
  void enableTree(bool enabled) override { treeEnabled = enabled; }
  void enableNext(bool enabled) override { nextEnabled = enabled; }
  void enableCancel(bool enabled) override { cancelEnabled = enabled; }
  void setNextDefault() override { nextDefault = true; }
  void setCancelText(const std::string& text) override { cancelText = text; }

  Answer ask(const std::string& text, const std::string& caption, Buttons buttons, Icon icon,
             bool defaultNo) override {
    boxes.push_back(Box{text, caption, buttons, icon, defaultNo});
    if (onBox) onBox(boxes.back());
    if (!answers.empty()) {
      Answer a = answers.front();
      answers.pop_front();
      return a;
    }
    switch (buttons) {
      case Buttons::kYesNo: return Answer::kNo;
      case Buttons::kOkCancel: return Answer::kCancel;
      case Buttons::kOk: break;
    }
    return Answer::kOk;
  }
  bool attention(const std::string& text) override {
    attentions.push_back(text);
    if (attentionAnswers.empty()) return false;
    bool browse = attentionAnswers.front();
    attentionAnswers.pop_front();
    return browse;
  }
  std::optional<std::string> chooseFolder(const std::string& title) override {
    folderTitles.push_back(title);
    if (folders.empty()) return std::nullopt;
    std::optional<std::string> f = folders.front();
    folders.pop_front();
    return f;
  }

  void beep(int hz, int ms) override { beeps.emplace_back(hz, ms); }
  void setHelpContext(int context) override { helpContext = context; }
  void showHelp(const std::string& file, int context) override { helpShown.emplace_back(file, context); }
  void closeHelp() override { ++helpClosed; }
  void finish(int r) override {
    result = r;
    ++finishCalls;
  }

  // Helpers for the checks.
  Item* item(int data) {
    auto it = std::find_if(items.begin(), items.end(), [data](const Item& i) { return i.data == data; });
    return it == items.end() ? nullptr : &*it;
  }
  std::vector<int> roots() const {
    std::vector<int> r;
    for (const Item& i : items)
      if (i.parent == -1) r.push_back(i.data);
    return r;
  }
  std::vector<const Item*> children(int root) const {
    std::vector<const Item*> c;
    for (const Item& i : items)
      if (i.parent == root) c.push_back(&i);
    return c;
  }
  // Tones of `hz`, pauses left out.
  int tones(int hz) const {
    return int(std::count_if(beeps.begin(), beeps.end(), [hz](const auto& b) { return b.first == hz; }));
  }
  std::string status() const { return statuses.empty() ? std::string() : statuses.back(); }
};

}  // namespace veltra::test
