#pragma once
// A small component for the parameter tests: a group with its own lock that
// records which parameters it was told about, and a recorder of signal order.

#include "posekit/diagnostics/ParameterBase.h"
#include "posekit/diagnostics/ParameterParent.h"
#include "posekit/foundation/Mutex.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class TestGroup : public Property::ParameterParent
{
public:
  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  void notifyParameterChanged(Property::ParameterBase* parameter) override
  {
    notified.push_back(parameter->name());
    if (events != nullptr)
      events->push_back("parent:" + parameter->name());
  }

  std::vector<std::string> notified;
  std::vector<std::string>* events = nullptr;

private:
  ov::thread::Mutex _mutex;
};

/// Appends a fixed text to a list each time the signal it listens to sends.
class SignalRecorder
{
public:
  SignalRecorder(std::vector<std::string>& events, std::string text)
      : _events(events), _text(std::move(text))
  {
  }
  void onSignal() { _events.push_back(_text); }
  void onParameter(Property::ParameterBase* p) { _events.push_back(_text + ":" + p->name()); }

  ov::pattern::signalslot::Slot<void()> slot{this, &SignalRecorder::onSignal};
  ov::pattern::signalslot::Slot<void(Property::ParameterBase*)> parameterSlot{
      this, &SignalRecorder::onParameter};

private:
  std::vector<std::string>& _events;
  std::string _text;
};

inline void connectRecorder(Property::ParameterBase::ValueSignal& signal, SignalRecorder& r)
{
  signal.connect(r.slot, ov::pattern::signalslot::policy::DirectConnection());
}

inline void connectRecorder(Property::ParameterBase::ParameterSignal& signal, SignalRecorder& r)
{
  signal.connect(r.parameterSlot, ov::pattern::signalslot::policy::DirectConnection());
}

inline std::string readFile(const QString& path)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return "<missing>";
  return file.readAll().toStdString();
}

inline void writeFile(const QString& path, const std::string& bytes)
{
  QFile file(path);
  if (file.open(QIODevice::WriteOnly))
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

} // namespace testing_support
