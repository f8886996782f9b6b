// SingleInstance: one installer window per program folder.
//
// The first start of a program folder listens on a local socket whose name
// is made from the folder's canonical path; a later start connects to it,
// which makes the first emit activationRequested() (its window comes to the
// front), and then ends. A socket left behind by a crashed start is taken
// over. The installer core's own lock of the workstation still refuses a
// second installer that slips past this (two starts at the same instant).
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace veltra::window {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  explicit SingleInstance(const QString& programFolder, QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when another start of this folder runs (and was asked to come to
  // the front); false when this start is the first and now listens.
  bool anotherRuns();

  const QString& name() const { return name_; }

 Q_SIGNALS:
  void activationRequested();

 private:
  bool askOther();

  QString name_;
  QLocalServer* server_ = nullptr;
};

}  // namespace veltra::window
