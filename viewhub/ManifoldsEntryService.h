#pragma once
// The tracking server's object on the D-Bus session bus: the interface
// "ViewHub.IVXManifoldsEntry" at "/VXManifoldsEntry" (see
// viewhub/ManifoldsEntryProtocol.h for the wire form), answering every
// client with the one server object and its one tracking run.

#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusContext>

#include <chrono>
#include <functional>
#include <string>

namespace viewhub {

class CVXManifoldsEntry;
class TrackingRun;

/// The methods run one at a time on the thread that owns the object (the
/// server's main thread, with its event loop), in the order the bus delivers
/// them. A first start answers when it is done, without holding the loop;
/// starts and closes that come meanwhile answer after it, in their order.
///
/// Every caller is known by its connection's unique name, which the service
/// follows on the bus: starts and closes count for that connection, and its
/// departure ends its starts. The server ends by itself (idleQuit) the grace
/// time after the last connection that called left the bus (or after the
/// service was made, when none called) while no run exists.
class ManifoldsEntryService : public QObject, protected QDBusContext
{
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "ViewHub.IVXManifoldsEntry")

public:
  /// The entry and the run are the caller's and outlive the service.
  ManifoldsEntryService(CVXManifoldsEntry& entry, TrackingRun& run, std::function<void()> idleQuit,
                        std::chrono::milliseconds grace = std::chrono::seconds(5));
  ~ManifoldsEntryService() override;

  /// Puts the object on the connection and follows the connections that
  /// leave it. false when the path is taken.
  bool registerOn(QDBusConnection connection);

  /// The connections that called and are still on the bus.
  int callers() const { return int(_callers.size()); }

public Q_SLOTS:
  int VXInitCamera();
  int VXInitComIC();
  int VXGetTrackState(int& trackState);
  int VXGetCameraFPS(uint& fps);
  int VXRestTracking();
  int VXCameraInfo(double& x, double& y, double& z, double& xRotation, double& yRotation,
                   double& zRotation);
  int VXSetWindowsPos(double left, double top, double right, double bottom, int format);
  int VXCloseCamera();
  int VXClosedIC();
  int VXSetAngle(double angle);
  int VXSetFocus(double focus);
  int VXSetNear(double fnear);
  int VXSetFar(double ffar);
  int VXSetFlat(int flat);
  int VXSetXoffAddcom(double xoffadd);
  int VXSetFixedPointcom(int fixedpoint);
  int VXSetEcoStatecom(int ecostate);
  int VXSetShowTrackWindowcom(int showtrackwindow);
  int VXGetICStatecom(int& icstate);
  int VXGetShowTrackWindowcom(int& showtrackwindow);
  int VXGetICVersioncom(int& icversion);
  int VXGetEcoStatecom(int& ecostate);
  int VXGetFixedPointcom(int& fixedpoint);
  int VXGetAngle(double& angle);
  int VXGetFocus(double& focus);
  int VXGetNear(double& fnear);
  int VXGetFar(double& ffar);
  int VXGetFlat(int& flat);
  int VXGetUserNum(int& userNum);
  int VXGetAlive(int& alive);
  int VXGetXoffAddcom(double& xoffadd);
  int VXGetAutoStereo(int& autoStereo);
  int VXSetAutoStereo(int autoStereo);
  int VXAddPID(uint pid);

private Q_SLOTS:
  void nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
  /// Notes the caller; its unique name, empty for a call from this process.
  std::string called();
  void idle();
  /// Hands the run the caller and a way to answer later.
  template <class Call> int answerLater(Call call);

  CVXManifoldsEntry& _entry;
  TrackingRun& _run;
  std::function<void()> _idleQuit;
  QTimer _idle;
  QSet<QString> _callers;
  QDBusConnection _connection{QString()};
  bool _registered = false;
};

/// Takes the well-known name "ViewHub.VXManifoldsEntry" on the connection,
/// without queueing behind another owner. false when another server has it.
bool claimServiceName(QDBusConnection connection);

} // namespace viewhub
