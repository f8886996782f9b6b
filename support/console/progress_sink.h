// The interface through which long operations report progress: a stage
// title, two message lines, a percentage (0..100) and a yes/no question.
//
// Texts handed to beginStage()/message() are in the sink's text code page
// and are converted to its display code page; texts handed to the virtual
// operations directly are already in the display code page. The base class
// implements only setProgress (and answers every question with "stop").
// A sink shows and asks; what a long operation works on comes to it from
// its caller by other ways (the splitter's request).
#pragma once

namespace veltra::support {

class ProgressSink {
 public:
  ProgressSink(int textCharset, int displayCharset)
      : textCharset_(textCharset), displayCharset_(displayCharset) {}
  virtual ~ProgressSink() = default;
  ProgressSink(const ProgressSink&) = delete;
  ProgressSink& operator=(const ProgressSink&) = delete;

  virtual void showTitle(const char* /*text*/) {}
  virtual void showLine(const char* /*text*/, int /*line*/) {}
  virtual void drawProgress() {}
  virtual void clear() {}
  // Stores min(percent, 100), draws it and returns the stored value.
  virtual int setProgress(int percent);
  // 0 = yes, go on; 1 = no, stop.
  virtual int ask(const char* /*text*/) { return 1; }
  // Whether whoever started the operation wants it to stop: long loops
  // (packing, the service documents) poll it between their steps and end
  // early. A plain sink never asks for a stop.
  virtual bool stopRequested() const { return false; }

  // Resets the percentage, shows the converted title and clears both lines.
  void beginStage(const char* text);
  // Shows the converted text on message line 0.
  void message(const char* text);

  int percent() const { return percent_; }
  int textCharset() const { return textCharset_; }
  int displayCharset() const { return displayCharset_; }

 protected:
  int percent_ = 0;

 private:
  int textCharset_;
  int displayCharset_;
};

}  // namespace veltra::support
