#pragma once
// The fixture of the dialog tests that open wizards: the test's own
// resources, a fake tracking client, a recording message presenter, and the
// wizard services over them (no pause after the pattern closes).

#include "presenceprobe/XOffDlg.h"

#include "FakeTrackingClient.h"
#include "ProbeTesting.h"
#include "RecordingPresenter.h"

#include <gtest/gtest.h>

namespace presenceprobe_testing {

class WizardFixture : public ::testing::Test
{
protected:
  WizardFixture()
  {
    services.client = &client;
    services.messages = &presenter;
    services.closeWaitMs = 0;
  }

  ScopedResources resources;
  FakeTrackingClient client;
  RecordingPresenter presenter;
  presenceprobe::WizardServices services;
};

} // namespace presenceprobe_testing
