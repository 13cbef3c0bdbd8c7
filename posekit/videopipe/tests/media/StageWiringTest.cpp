/*
 * Covers how stages are created, searched for pins, joined, run and written to a text file.
 * FilterGraph reports refusals as HRESULT values, while the free helpers such as connectFilters
 * and findPin throw DirectShowException with a fixed message, and a null argument is a fatal
 * precondition failure. PairFilter and PairGraph record which pin pairs are offered, so the search
 * order itself can be checked. A stage must be added to the graph before its pins are connected,
 * and the graph must be stopped while connecting.
 */
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/FilterGraph.h"
#include "posekit/videopipe/media/FilterRegistry.h"
#include "posekit/videopipe/media/MediaEventQueue.h"
#include "posekit/videopipe/media/MemAllocator.h"
#include "posekit/videopipe/media/PinUtils.h"
#include "posekit/videopipe/media/StockFilters.h"
#include "posekit/videopipe/media/VideoMediaType.h"
#include "posekit/videopipe/tests/media/MediaTestSupport.h"

#include <QString>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace DirectShow::Private {
namespace {

using posekit::test::expectError;
using posekit::test::expectFatal;

// The size of 64 by 48 and the rate of 30 reappear in the expected text of the graph dump test.
MediaType videoType(const GUID& subtype)
{
  return VideoMediaType(subtype, 30.0, ov::vector::iVector2(64, 48)).mediaType();
}

// Two outputs offering YUY2 and RGB24; two inputs that take only the pair it is told, and
// that note every pair it is asked about.
class PairFilter : public Filter
{
public:
  explicit PairFilter(std::string name) : Filter(std::move(name)) {}
  // Borrowed from PairGraph and set on the sink only; while null, nothing is recorded.
  std::vector<std::pair<std::string, std::string>>* tried = nullptr;
  // Left empty it equals no real pair, so the filter refuses every connection.
  std::pair<std::string, std::string> accepted;

  bool acceptsMediaType(const Pin& input, const MediaType& type) const override
  {
    // The filter is shown only the media type, not the output pin, so the subtype tells which
    // output is asking. This works because the two outputs offer different subtypes.
    const std::string output = type.subtype == MEDIASUBTYPE_YUY2 ? "out1" : "out2";
    // Noted before the decision, so refused pairs are in the list as well as the accepted one.
    if (tried)
      tried->emplace_back(output, input.name());
    return accepted == std::make_pair(output, input.name());
  }
};

struct PairGraph
{
  FilterGraph graph;
  std::shared_ptr<PairFilter> source = std::make_shared<PairFilter>("source");
  std::shared_ptr<PairFilter> sink = std::make_shared<PairFilter>("sink");
  std::vector<std::pair<std::string, std::string>> tried;

  PairGraph()
  {
    source->addPin(PinDirection::Output, "out1", {videoType(MEDIASUBTYPE_YUY2)});
    source->addPin(PinDirection::Output, "out2", {videoType(MEDIASUBTYPE_RGB24)});
    sink->addPin(PinDirection::Input, "in1");
    sink->addPin(PinDirection::Input, "in2");
    sink->tried = &tried;
    graph.addFilter(source);
    graph.addFilter(sink);
  }
  // Empty names and GUID_NULL set no limit, which leaves all four combinations of outputs and
  // inputs as candidates.
  void connect()
  {
    connectFilters(&graph, source, sink, QString(), QString(), GUID_NULL, GUID_NULL);
  }
};

TEST(StageWiringTest, PinTestsByDirectionNameConnectionAndType)
{
  FilterGraph graph;
  auto grabber = std::make_shared<SampleGrabber>();
  auto renderer = std::make_shared<NullRenderer>();
  graph.addFilter(grabber, "Sample Grabber");
  graph.addFilter(renderer, "Null Renderer");
  grabber->output()->setMediaTypes({videoType(MEDIASUBTYPE_RGB24)});

  // The empty name and GUID_NULL match any pin, and the final false asks for a pin that is not
  // connected.
  EXPECT_EQ(findPin(grabber, PinDirection::Output, QString(), GUID_NULL, false), grabber->output());
  EXPECT_EQ(findPin(grabber, PinDirection::Output, QStringLiteral("Output"), MEDIATYPE_Video, false),
            grabber->output());
  // Names are compared with case, so "output" does not find "Output".
  EXPECT_EQ(findPin(grabber, PinDirection::Output, QStringLiteral("output"), GUID_NULL, false), nullptr);
  EXPECT_EQ(findPin(grabber, PinDirection::Output, QString(), MEDIATYPE_Audio, false), nullptr);
  EXPECT_EQ(findPins(grabber, PinDirection::Input, QString(), GUID_NULL, false),
            std::vector<std::shared_ptr<Pin>>{grabber->input()});

  ASSERT_EQ(graph.connect(grabber->output(), renderer->input()), S_OK);
  // The same search as before the connection now finds nothing, since false skips connected pins;
  // true finds the pin again.
  EXPECT_EQ(findPin(grabber, PinDirection::Output, QString(), GUID_NULL, false), nullptr);
  EXPECT_EQ(findPin(grabber, PinDirection::Output, QString(), GUID_NULL, true), grabber->output());
  EXPECT_EQ(renderer->input()->connectedTo(), grabber->output());
  // Connecting is what gives the input its allocator.
  ASSERT_NE(renderer->input()->allocator(), nullptr);

  expectFatal([] { findPin(nullptr, PinDirection::Input, QString(), GUID_NULL, true); },
              "Precondition failure: filter");
  expectFatal([] { findPins(nullptr, PinDirection::Input, QString(), GUID_NULL, true); },
              "Precondition failure: filter");
}

TEST(StageWiringTest, ConnectFiltersTriesThePairsInOrderAndStopsAtTheFirst)
{
  const struct
  {
    std::pair<std::string, std::string> accepted;
    // Counts the pairs asked about, the accepted one included: for out2 and in1 these are
    // out1/in1, out1/in2 and out2/in1, so 3.
    std::size_t tries;
  } cases[] = {{{"out1", "in1"}, 1}, {{"out1", "in2"}, 2}, {{"out2", "in1"}, 3}, {{"out2", "in2"}, 4}};
  const std::vector<std::pair<std::string, std::string>> order = {
      {"out1", "in1"}, {"out1", "in2"}, {"out2", "in1"}, {"out2", "in2"}};
  for (const auto& c : cases) {
    PairGraph g;
    g.sink->accepted = c.accepted;
    g.connect();
    // Comparing with the first entries of the order checks two things at once: the outputs form
    // the outer loop, and nothing is asked after a success.
    EXPECT_EQ(g.tried, std::vector(order.begin(), order.begin() + static_cast<long>(c.tries)));
    const auto output = findPin(g.source, PinDirection::Output, QString::fromStdString(c.accepted.first),
                                GUID_NULL, true);
    EXPECT_EQ(output->connectedTo()->name(), c.accepted.second);
  }

  PairGraph none;
  // With no pair accepted, all four are tried before the exception, whose details start with the
  // code of VFW_E_NO_ACCEPTABLE_TYPES.
  const std::string details = expectError<DirectShowException>([&] { none.connect(); },
                                                               "Failed to connect filters: ");
  EXPECT_EQ(none.tried, order);
  EXPECT_EQ(details.rfind("HRESULT 0x80040207", 0), 0u) << details;

  PairGraph noOutputs;
  // The sink has only inputs and the source only outputs, so using one filter for both ends leaves
  // one side without candidates.
  expectError<DirectShowException>(
      [&] { connectFilters(&noOutputs.graph, noOutputs.sink, noOutputs.sink, QString(), QString(), GUID_NULL, GUID_NULL); },
      "No output pins available to connect");
  expectError<DirectShowException>(
      [&] { connectFilters(&noOutputs.graph, noOutputs.source, noOutputs.source, QString(), QString(), GUID_NULL, GUID_NULL); },
      "No input pins available to connect");
  expectFatal([&] { connectFilters(nullptr, none.source, none.sink, QString(), QString(), GUID_NULL, GUID_NULL); },
              "Precondition failure: graph");
  expectFatal([&] { connectFilters(&none.graph, nullptr, none.sink, QString(), QString(), GUID_NULL, GUID_NULL); },
              "Precondition failure: source_filter");
  expectFatal([&] { connectFilters(&none.graph, none.source, nullptr, QString(), QString(), GUID_NULL, GUID_NULL); },
              "Precondition failure: dest_filter");
}

TEST(StageWiringTest, ConnectRefusesWhatCannotBeJoined)
{
  FilterGraph graph;
  auto grabber = std::make_shared<SampleGrabber>();
  auto renderer = std::make_shared<NullRenderer>();
  auto outsider = std::make_shared<NullRenderer>();
  graph.addFilter(grabber);
  graph.addFilter(renderer);
  // S_FALSE is a success code: adding a filter twice is harmless and merely reported.
  EXPECT_EQ(graph.addFilter(renderer), S_FALSE);
  EXPECT_EQ(graph.connect(grabber->output(), renderer->input()), VFW_E_NO_ACCEPTABLE_TYPES)
      << "an output without types and an unconnected input offers nothing";
  // The refused attempt above left both pins unconnected, so the same pair can still be joined
  // later in this test.
  grabber->output()->setMediaTypes({videoType(MEDIASUBTYPE_YUY2)});
  EXPECT_EQ(graph.connect(renderer->input(), grabber->output()), E_INVALIDARG);
  // The outsider was never added to this graph, so its otherwise suitable pin is turned down.
  EXPECT_EQ(graph.connect(grabber->output(), outsider->input()), E_INVALIDARG);
  EXPECT_EQ(graph.connect(nullptr, renderer->input()), E_POINTER);
  // A running graph refuses connections; the identical call succeeds right after stop().
  graph.run();
  EXPECT_EQ(graph.connect(grabber->output(), renderer->input()), E_UNEXPECTED);
  graph.stop();
  EXPECT_EQ(graph.connect(grabber->output(), renderer->input()), S_OK);
  EXPECT_EQ(graph.connect(grabber->output(), renderer->input()), VFW_E_ALREADY_CONNECTED);
  // A grabber told its type takes only that type.
  auto second = std::make_shared<SampleGrabber>();
  graph.addFilter(second);
  second->SetMediaType(videoType(MEDIASUBTYPE_RGB24));
  auto source = std::make_shared<Filter>("source");
  auto out = source->addPin(PinDirection::Output, "Out", {videoType(MEDIASUBTYPE_YUY2)});
  graph.addFilter(source);
  EXPECT_EQ(graph.connect(out, second->input()), VFW_E_NO_ACCEPTABLE_TYPES);
}

TEST(StageWiringTest, PinByCategory)
{
  auto filter = std::make_shared<Filter>("camera");
  // Preview is added first, so a search that took the first output would return the wrong pin.
  filter->addPin(PinDirection::Output, "Preview", {}, PIN_CATEGORY_PREVIEW);
  const auto capture = filter->addPin(PinDirection::Output, "Capture", {}, PIN_CATEGORY_CAPTURE);
  EXPECT_EQ(findPin(filter, PIN_CATEGORY_CAPTURE), capture);
  // Any GUID that is no category of these pins serves here; a class id is at hand.
  expectError<DirectShowException>([&] { findPin(filter, CLSID_NullRenderer); }, "Pin not found");

  auto plain = std::make_shared<Filter>("plain");
  plain->addPin(PinDirection::Output, "Out");
  // A pin added without a category cannot be asked for one, which is reported differently from a
  // category that no pin has.
  const std::string details = expectError<DirectShowException>(
      [&] { findPin(plain, PIN_CATEGORY_CAPTURE); }, "Failed to get IKsPropertySet interface for pin: ");
  EXPECT_EQ(details, "HRESULT 0x80004002 (No such interface supported.)");
  expectFatal([] { findPin(nullptr, PIN_CATEGORY_CAPTURE); }, "Precondition failure: filter");
}

TEST(StageWiringTest, StagesFromClassesAndDisplayNames)
{
  EXPECT_NE(dynamic_cast<SampleGrabber*>(createFilter(CLSID_SampleGrabber).get()), nullptr);
  EXPECT_NE(dynamic_cast<NullRenderer*>(createFilter(CLSID_NullRenderer).get()), nullptr);
  // A pin category is not a registered class, so creation fails with the class-not-registered
  // code.
  const std::string details = expectError<DirectShowException>(
      [] { createFilter(PIN_CATEGORY_CAPTURE); }, "Failed to create BaseFilter instance: ");
  EXPECT_EQ(details.rfind("HRESULT 0x80040154", 0), 0u);

  // The function receives the text after the colon, and a null result from it becomes the binding
  // error. The registration lasts beyond this scope, so the test removes it at the end.
  registerDisplayNamePrefix("test", [](const std::string& rest) -> std::shared_ptr<Filter> {
    return rest == "camera" ? std::make_shared<Filter>("test camera") : nullptr;
  });
  EXPECT_EQ(bindFilterFromDisplayName(QStringLiteral("test:camera"))->name(), "test camera");
  // A name needs a colon with text on both sides; these lack the colon, the prefix or the rest,
  // and fail before any binding is tried.
  for (const char* malformed : {"", "camera", ":camera", "test:"})
    expectError<DirectShowException>([&] { bindFilterFromDisplayName(QString::fromLatin1(malformed)); },
                                     "Failed to parse display name for device: ");
  expectError<DirectShowException>([] { bindFilterFromDisplayName(QStringLiteral("test:other")); },
                                   "Failed to bind moniker to filter: ");
  // Parses well, so the failure comes from binding to a device that is not there.
  expectError<DirectShowException>([] { bindFilterFromDisplayName(QStringLiteral("v4l2:/dev/none")); },
                                   "Failed to bind moniker to filter: ");
  unregisterDisplayNamePrefix("test");
}

TEST(StageWiringTest, SamplesFlowThroughTheGrabberToTheRenderer)
{
  FilterGraph graph;
  auto source = std::make_shared<Filter>("source");
  auto out = source->addPin(PinDirection::Output, "Out", {videoType(MEDIASUBTYPE_RGB24)});
  auto grabber = std::make_shared<SampleGrabber>();
  auto renderer = std::make_shared<NullRenderer>();
  for (const auto& f : std::vector<std::shared_ptr<Filter>>{source, grabber, renderer})
    graph.addFilter(f);
  // The source side is joined first because the grabber's output has no types of its own and, as
  // ConnectRefusesWhatCannotBeJoined shows, offers nothing while its input is unconnected.
  connectFilters(&graph, source, grabber, QString(), QString(), MEDIATYPE_Video, GUID_NULL);
  connectFilters(&graph, grabber, renderer, QString(), QString(), GUID_NULL, GUID_NULL);
  MediaType connected;
  ASSERT_EQ(grabber->GetConnectedMediaType(connected), S_OK);
  EXPECT_EQ(connected.subtype, MEDIASUBTYPE_RGB24);
  EXPECT_EQ(renderer->input()->connectionMediaType().subtype, MEDIASUBTYPE_RGB24);

  EXPECT_EQ(graph.run(), S_OK);
  // Starts as Stopped so that only the call below can make it Running.
  FilterState state = FilterState::Stopped;
  EXPECT_EQ(graph.state(0, state), S_OK);
  EXPECT_EQ(state, FilterState::Running);
  EXPECT_EQ(renderer->state(), FilterState::Running);
  // Delivery also accepts a buffer that does not come from the pin's allocator; this one lives on
  // the stack.
  std::uint8_t bytes[16] = {};
  EXPECT_TRUE(out->deliver(std::make_shared<MediaSampleBuffer>(bytes, 16)));
  EXPECT_EQ(graph.stop(), S_OK);
  // The mode is checked even when the callback is null.
  EXPECT_EQ(grabber->SetCallback(nullptr, 2), E_INVALIDARG);
}

TEST(StageWiringTest, GraphFileIsATextDump)
{
  posekit::test::TempFolder folder;
  FilterGraph graph;
  auto source = std::make_shared<Filter>("source");
  source->addPin(PinDirection::Output, "Out", {videoType(MEDIASUBTYPE_YUY2)});
  auto renderer = std::make_shared<NullRenderer>();
  // The name given to the graph, not the filter's own "source", appears in the dump; the renderer,
  // added without one, is listed as "Null Renderer".
  graph.addFilter(source, "Camera");
  graph.addFilter(renderer);
  connectFilters(&graph, source, renderer, QString(), QString(), GUID_NULL, GUID_NULL);

  testing_support::LogCapture log;
  const std::string path = folder.file("graph.grf");
  saveGraphFile(&graph, QString::fromStdString(path));
  EXPECT_TRUE(log.contains("Saved : " + path));
  std::ifstream in(path);
  std::stringstream dump;
  dump << in.rdbuf();
  // One line per filter in the order added, so the single connection shows up twice, once from
  // either end.
  EXPECT_EQ(dump.str(),
            "Filter \"Camera\" (Stopped); output pin \"Out\" to \"Null Renderer\".\"In\": Resolution: "
            "[64, 48] Frame-rate: 30 Media type: YUY2\n"
            "Filter \"Null Renderer\" (Stopped); input pin \"In\" from \"Camera\".\"Out\": Resolution: "
            "[64, 48] Frame-rate: 30 Media type: YUY2\n");

  // The folder "missing" is not created on the way, and the exception is of another type than for
  // wiring errors.
  expectError<PathNotFoundException>(
      [&] { saveGraphFile(&graph, QString::fromStdString(folder.file("missing/graph.grf"))); },
      "Failed to save graph file: ");
  expectFatal([] { saveGraphFile(nullptr, QStringLiteral("x.grf")); },
              "Precondition failure: graph_builder");
}

} // namespace
} // namespace DirectShow::Private
