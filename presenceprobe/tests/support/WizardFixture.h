#pragma once
// The fixture of the dialog tests that open wizards: the test's own
// resources and user settings folder, a fake tracking client, a recording
// message presenter, fake power and session events, and the wizard services
// over them: no pause after the pattern closes, and the poll and the time-out
// so far off that only the test drives the wizard (a test that wants its
// timers sets them).

#include "presenceprobe/XOffDlg.h"

#include "platform/systemevents/fake/FakeSystemEvents.h"

#include "FakeTrackingClient.h"
#include "ProbeTesting.h"
#include "RecordingPresenter.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace presenceprobe_testing {

class WizardFixture : public ::testing::Test
{
protected:
  static constexpr int kOneHourMs = 3600 * 1000;

  WizardFixture()
  {
    services.client = &client;
    services.messages = &presenter;
    services.closeWaitMs = 0;
    services.pollIntervalMs = kOneHourMs;
    services.trackingTimeoutMs = kOneHourMs;
    services.powerEvents = &power;
    services.sessionEvents = &session;
    ::setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
  }

  /// Raises a system event and lets the wizard handle it.
  static void raise(platform::systemevents::FakeSystemEvents& events,
                    platform::systemevents::SystemEvent event)
  {
    events.raise(event);
    QCoreApplication::processEvents();
  }

  /// The user settings file's text; null when there is none.
  QByteArray settingsFile() const
  {
    QFile file(config.path() + QStringLiteral("/Vantex/VTXUser.conf"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir config;
  ScopedResources resources;
  FakeTrackingClient client;
  RecordingPresenter presenter;
  platform::systemevents::FakeSystemEvents power;
  platform::systemevents::FakeSystemEvents session;
  presenceprobe::WizardServices services;
};

} // namespace presenceprobe_testing
