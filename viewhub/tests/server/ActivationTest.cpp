// The server program itself: started by the bus from the build's service
// file, alone on its name, ending by itself; and its registration switches.

#include "ServerRig.h"

#include "viewhub/ServiceRegistration.h"

#include <QtCore/QProcess>
#include <QtDBus/QDBusConnectionInterface>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>

namespace viewhub::testing {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing service file shows up as a
// failed comparison and not as an exception.
std::string fileText(const fs::path& path)
{
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts from this process's own environment, and insert replaces a variable that is already
// there. Only the returned copy changes, so two child processes can be given different buses or
// homes.
QProcessEnvironment environmentWith(const std::map<QString, QString>& values)
{
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : values)
    environment.insert(name, value);
  return environment;
}

std::string serviceTextWith(const std::string& arguments)
{
  std::string text = serviceFileText(PK_VIEWHUB_PROGRAM);
  // The text ends with the newline of its Exec line, so inserting one character before the end
  // puts the arguments on that line: "Exec=/usr/bin/ViewHub\n" becomes "Exec=/usr/bin/ViewHub
  // -IdleGrace=300\n".
  text.insert(text.size() - 1, " " + arguments);
  return text;
}

TEST(ServerProgram, TheBusStartsTheBuildsServerWhichAnswers10WithoutA3DCameraAndEndsByItself)
{
  // The server inherits the environment the bus was started with.
  ov::test::TestDirectory home("viewhub_activation_");
  ::setenv("HOME", home.dir().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.dir() / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.dir() / "data").c_str(), 1);
  platform::dbus::testing::PrivateBus bus;
  ASSERT_TRUE(bus.running()) << bus.error();
  const fs::path built = fs::path(PK_VIEWHUB_SERVICE_FOLDER) / std::string(protocol::kServiceFileName);
  // Compared before the test writes its own variant, which comes from the same function: what the
  // bus starts below then differs from the build's file in the added argument alone.
  ASSERT_EQ(fileText(built), serviceFileText(PK_VIEWHUB_PROGRAM));
  // The build's file, with a short grace time after the last client.
  std::ofstream(fs::path(bus.serviceFolder()) / built.filename()) << serviceTextWith("-IdleGrace=300");

  // Held by pointer so that the test can end this connection midway with owner.reset(). The
  // reference below is dangling from then on.
  auto owner = std::make_unique<BusClient>(bus.address(), QStringLiteral("client"));
  BusClient& client = *owner;
  ASSERT_TRUE(client.connected());
  // A connection of its own for asking the bus who owns the name. It never calls the server, so it
  // neither starts it nor keeps it running, and it can still ask after the client has left.
  QDBusConnection control = QDBusConnection::connectToBus(QString::fromStdString(bus.address()),
                                                          QStringLiteral("control"));
  const auto owned = [&] {
    return control.interface()->isServiceRegistered(qText(protocol::kServiceName)).value();
  };
  // Asking about the name does not start the server; only a call to it does.
  EXPECT_FALSE(owned());
  EXPECT_EQ(client.value(QStringLiteral("VXGetAlive")).toInt(), protocol::kAliveValue)
      << "the first call started the server";
  EXPECT_TRUE(owned());

  // A second server leaves the name to the first and ends with 0.
  QProcess second;
  second.setProcessEnvironment(environmentWith(
      {{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromStdString(bus.address())}}));
  // One channel for both outputs, so that readAll below finds the message whichever stream it was
  // written to.
  second.setProcessChannelMode(QProcess::MergedChannels);
  second.start(QStringLiteral(PK_VIEWHUB_PROGRAM), QStringList());
  // Calls keep the first server from ending by itself meanwhile, however
  // long the second takes to start.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  // Each pass waits at most 200 ms before the next call, less than the 300 ms grace time.
  while (second.state() != QProcess::NotRunning && std::chrono::steady_clock::now() < deadline) {
    if (second.waitForFinished(200))
      break;
    ASSERT_EQ(client.value(QStringLiteral("VXGetAlive")).toInt(), protocol::kAliveValue);
  }
  // Stops here if the loop ran into its deadline, since the exit status and code mean nothing
  // while the process still runs.
  ASSERT_EQ(second.state(), QProcess::NotRunning);
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(second.readAll().contains("another server owns the name"));

  // No 3D camera on this machine: 20 tries for its device path, then 10.
  EXPECT_EQ(client.callResult(QStringLiteral("VXInitCamera")), 10);
  // A client stays connected: the server with it, well past its grace time.
  waitFor([] { return false; }, std::chrono::milliseconds(1500));
  EXPECT_TRUE(owned());
  owner.reset();
  // The clock is read just after the disconnect, so the server may have begun its grace time
  // slightly earlier. The lower bound of 250 ms allows 50 ms of the 300 for that.
  const auto left = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([&] { return !owned(); }, std::chrono::seconds(90)))
      << "the server ends by itself";
  EXPECT_GE(std::chrono::steady_clock::now() - left, std::chrono::milliseconds(250))
      << "not before its grace time";
  QDBusConnection::disconnectFromBus(QStringLiteral("control"));
}

// Both signals share one bus, so the second server can answer only if the first has given up the
// name. The test puts no service file in the bus's folder: the server that answers is the process
// started here.
TEST(ServerProgram, SigtermAndSigintEndTheServerCleanly)
{
  ov::test::TestDirectory home("viewhub_signals_");
  platform::dbus::testing::PrivateBus bus;
  ASSERT_TRUE(bus.running()) << bus.error();
  for (const int signal : {SIGTERM, SIGINT}) {
    QProcess server;
    server.setProcessEnvironment(environmentWith(
        {{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromStdString(bus.address())},
         {QStringLiteral("HOME"), QString::fromStdString(home.dir().string())},
         {QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((home.dir() / "config").string())}}));
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral(PK_VIEWHUB_PROGRAM), QStringList());
    // This only says that the process runs. The signal has to wait until the server answers as
    // well, because one that arrives before the server handles signals would kill it by default
    // action.
    ASSERT_TRUE(server.waitForStarted(60000));
    BusClient client(bus.address(), QStringLiteral("client"));
    // Answering: the name is its.
    ASSERT_TRUE(waitFor([&] {
      return client.value(QStringLiteral("VXGetAlive")).toInt() == protocol::kAliveValue;
    }, std::chrono::seconds(60)));
    ::kill(pid_t(server.processId()), signal);
    ASSERT_TRUE(server.waitForFinished(60000)) << signal;
    // A process killed by an unhandled signal counts as CrashExit, so NormalExit shows that the
    // server caught the signal and returned by itself.
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit) << signal;
    EXPECT_EQ(server.exitCode(), 0) << signal;
    const QByteArray said = server.readAll();
    EXPECT_TRUE(said.contains(signal == SIGTERM ? "SIGTERM: the server ends" : "SIGINT: the server ends"))
        << said.toStdString();
  }
}

TEST(ServerRegistration, TheSwitchesInstallAndRemoveTheUsersServiceFile)
{
  ov::test::TestDirectory home("viewhub_registration_");
  // Both folders lie in the test directory, so the switches write there and leave the service
  // files of the user running the tests alone.
  const QProcessEnvironment environment = environmentWith(
      {{QStringLiteral("HOME"), QString::fromStdString(home.dir().string())},
       {QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((home.dir() / "data").string())}});
  const fs::path file = home.dir() / "data" / "dbus-1" / "services" /
                        std::string(protocol::kServiceFileName);
  const auto runWith = [&](const char* argument, QByteArray& output) {
    QProcess p;
    p.setProcessEnvironment(environment);
    p.start(QStringLiteral(PK_VIEWHUB_PROGRAM), {QString::fromLatin1(argument)});
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns the
    // exit code.
    EXPECT_TRUE(p.waitForFinished(60000)) << argument;
    output = p.readAllStandardOutput();
    return p.exitCode();
  };
  QByteArray output;
  EXPECT_EQ(runWith("-RegServer", output), 0);
  EXPECT_TRUE(output.contains("registered")) << output.toStdString();
  EXPECT_EQ(fileText(file), serviceFileText(PK_VIEWHUB_PROGRAM));
  EXPECT_EQ(runWith("/UnregServerPerUser", output), 0);
  EXPECT_TRUE(output.contains("unregistered")) << output.toStdString();
  EXPECT_FALSE(fs::exists(file));
  // Removing a file that is already gone is no error: the exit code stays 0 and only the message
  // differs.
  EXPECT_EQ(runWith("--unregserver", output), 0);
  EXPECT_TRUE(output.contains("not registered")) << output.toStdString();
  EXPECT_EQ(runWith("/REGSERVERPERUSER", output), 0);
  EXPECT_TRUE(fs::exists(file));
}

TEST(ServerRegistration, SwitchesAndServiceFileText)
{
  struct Case
  {
    const char* argument;
    RegistrationSwitch which;
  };
  // A switch needs a leading "/", "-" or "--", its case does not matter, and the PerUser spelling
  // means the same as the short one. Without the prefix, "RegServer" is no switch.
  const Case cases[] = {
      {"/RegServer", RegistrationSwitch::Register},
      {"-regserverperuser", RegistrationSwitch::Register},
      {"--UnregServer", RegistrationSwitch::Unregister},
      {"/UnRegServerPerUser", RegistrationSwitch::Unregister},
      {"RegServer", RegistrationSwitch::None},
      {"-Embedding", RegistrationSwitch::None},
      {"", RegistrationSwitch::None},
  };
  for (const Case& c : cases)
    EXPECT_EQ(registrationSwitch(c.argument), c.which) << c.argument;
  // A path with a space is put in single quotes, because the bus splits the Exec line into words
  // much as a shell does. A plain path stays as it is.
  EXPECT_EQ(serviceFileText("/opt/view hub/ViewHub"),
            "[D-BUS Service]\nName=ViewHub.VXManifoldsEntry\nExec='/opt/view hub/ViewHub'\n");
  EXPECT_EQ(serviceFileText("/usr/bin/ViewHub"),
            "[D-BUS Service]\nName=ViewHub.VXManifoldsEntry\nExec=/usr/bin/ViewHub\n");
}

} // namespace
} // namespace viewhub::testing
