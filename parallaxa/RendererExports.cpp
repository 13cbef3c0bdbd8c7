// The renderer exports: every call finds its renderer in the table and runs
// on the caller's thread. Handle 1 stands for the tracking server.

#include "parallaxa/Parallaxa.h"
#include "parallaxa/RendererTable.h"
#include "parallaxa/detail/TrackingServerLink.h"

using parallaxa::RendererTable;
using parallaxa::detail::connectedServer;
using parallaxa::detail::TrackingServerLink;

namespace {

constexpr int kUnknownHandle = -28;
// Lies below the table's first handle, 5000, so it can never collide with a renderer's handle.
constexpr unsigned kServerHandle = 1;
constexpr float kNoRendererServerValue = 100.0f;

// The pointer leads into the table's vector, which may move its entries when a renderer is
// created, so it is used within one call and not kept.
RendererTable::Entry* entryOf(unsigned handle)
{
  return RendererTable::instance().find(handle);
}

// Sets a value on the renderer and then on the server. Handle 1 reaches only
// the server.
template <typename Value>
int setOnRendererAndServer(unsigned handle, Value value, void (IDriverBase::*set)(Value),
                           void (TrackingServerLink::*forward)(Value))
{
  // An unknown handle returns before the server is reached, so a failed call changes nothing on
  // either side.
  if (handle != kServerHandle) {
    RendererTable::Entry* entry = entryOf(handle);
    if (!entry)
      return kUnknownHandle;
    (entry->renderer.get()->*set)(value);
  }
  // A missing server is no error: the renderer keeps its value and the answer is still 0.
  if (TrackingServerLink* server = connectedServer())
    (server->*forward)(value);
  return 0;
}

// Unlike setOnRendererAndServer, the value goes to exactly one place: handle 1 to the server, any
// other handle to its renderer.
template <typename Value>
int setRatio(unsigned handle, Value value, void (IDriverBase::*set)(Value),
             void (TrackingServerLink::*forward)(Value))
{
  if (handle == kServerHandle) {
    if (TrackingServerLink* server = connectedServer())
      (server->*forward)(value);
    return 0;
  }
  RendererTable::Entry* entry = entryOf(handle);
  if (!entry)
    return kUnknownHandle;
  (entry->renderer.get()->*set)(value);
  return 0;
}

// Has no separate error code: an unknown handle reads as 0, and handle 1 without a server as 100.
float ratio(unsigned handle, float (IDriverBase::*get)(), float (TrackingServerLink::*ask)())
{
  if (handle == kServerHandle) {
    TrackingServerLink* server = connectedServer();
    return server ? (server->*ask)() : kNoRendererServerValue;
  }
  RendererTable::Entry* entry = entryOf(handle);
  return entry ? (entry->renderer.get()->*get)() : 0.0f;
}

// Shared by the overloads for texture names and texture pointers; the element type of the vector
// picks the renderer's setTexture. A renderer whose constructor failed is skipped, yet the answer
// is 0.
template <typename Textures> int setTextures(unsigned handle, Textures& textures)
{
  RendererTable::Entry* entry = entryOf(handle);
  if (!entry)
    return kUnknownHandle;
  if (entry->working())
    entry->renderer->setTexture(textures);
  return 0;
}

} // namespace

// A nonzero answer other than -28 still leaves a renderer in the table with its handle written,
// and that handle is valid for the setters.
int VXOnCreate(E_DRIVER_TYPE type, unsigned* handle, void* device)
{
  return RendererTable::instance().create(type, handle, device);
}

// Does not ask whether the renderer works, so one whose constructor failed is given its size as
// well.
int VXInitSize(unsigned handle, int width, int height)
{
  RendererTable::Entry* entry = entryOf(handle);
  if (!entry)
    return kUnknownHandle;
  entry->renderer->initSize(static_cast<float>(width), static_cast<float>(height));
  return 0;
}

// A renderer that failed on creation answers its constructor's code again on every call, instead
// of drawing.
int VXStreoDisplay(unsigned handle)
{
  RendererTable::Entry* entry = entryOf(handle);
  if (!entry)
    return kUnknownHandle;
  return entry->working() ? entry->renderer->display() : entry->code;
}

// Takes no handle and drops all renderers at once. Handles given out before become unknown, until
// later creations use the same numbers again from 5000.
int VXStreoDestroy()
{
  RendererTable::instance().destroyAll();
  return 0;
}

int VXSetTexture(unsigned handle, std::vector<unsigned char*>& buffers, int width, int height,
                 IMG_FORMAT format)
{
  RendererTable::Entry* entry = entryOf(handle);
  if (!entry)
    return kUnknownHandle;
  if (entry->working())
    entry->renderer->setTexture(buffers, width, height, format);
  return 0;
}

int VXSetTexture(unsigned handle, std::vector<unsigned>& textureNames)
{
  return setTextures(handle, textureNames);
}

int VXSetTexture(unsigned handle, std::vector<void*>& textures)
{
  return setTextures(handle, textures);
}

// Null stands both for an unknown handle and for a renderer that does not work.
unsigned char* VXGetTexture(unsigned handle)
{
  RendererTable::Entry* entry = entryOf(handle);
  return entry && entry->working() ? entry->renderer->texture() : nullptr;
}

int VXSetDriver(unsigned handle, E_DRIVER_TYPE type)
{
  RendererTable::Entry* entry = entryOf(handle);
  if (!entry)
    return kUnknownHandle;
  entry->renderer->setDriver(type);
  return 0;
}

// The family tested is that of the latest creation, not of this handle's renderer. After creating
// type 12 and then type 0, the last family is OpenGL, so the value is dropped and 0 returned.
int VXSetFadeout(unsigned handle, bool fadeout)
{
  RendererTable& table = RendererTable::instance();
  RendererTable::Entry* entry = table.find(handle);
  if (!entry)
    return kUnknownHandle;
  if (table.lastFamily() == RendererTable::kFamilyDirect3D)
    entry->renderer->setFadeout(fadeout);
  return 0;
}

// With handle 1 the value travels as the server's angle, while VXSetConRatio sends its value as
// the focus.
int VXSetConAngleRatio(unsigned handle, float value)
{
  return setRatio(handle, value, &IDriverBase::setConAngleRatio, &TrackingServerLink::setAngle);
}

int VXSetConRatio(unsigned handle, float value)
{
  return setRatio(handle, value, &IDriverBase::setConRatio, &TrackingServerLink::setFocus);
}

float VXGetConAngleRatio(unsigned handle)
{
  return ratio(handle, &IDriverBase::getConAngleRatio, &TrackingServerLink::angle);
}

float VXGetConRatio(unsigned handle)
{
  return ratio(handle, &IDriverBase::getConRatio, &TrackingServerLink::focus);
}

// Handle 5000 sets the first renderer and the server; handle 1 sets the server alone.
int VXSetFlat(unsigned handle, bool flat)
{
  return setOnRendererAndServer(handle, flat, &IDriverBase::setFlat, &TrackingServerLink::setFlat);
}

int VXSetNear(unsigned handle, float nearPlane)
{
  return setOnRendererAndServer(handle, nearPlane, &IDriverBase::setNear,
                                &TrackingServerLink::setNear);
}

int VXSetFar(unsigned handle, float farPlane)
{
  return setOnRendererAndServer(handle, farPlane, &IDriverBase::setFar,
                                &TrackingServerLink::setFar);
}
