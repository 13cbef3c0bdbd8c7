/*
 * Keeps a log of GL upload calls that a test can read back while another thread uploads. Each
 * upload or setting call first adds an entry through record(), which stamps the calling thread and
 * appends under the mutex, and is then forwarded with its full arguments on that same thread.
 * calls() hands out copies, so a reader works on them without the lock.
 */
#pragma once
// A GL call table for the texture upload tests: it records every call with its arguments
// and the thread it came from, and passes it on to another table (real GL) when given one.

#include "posekit/videodisplay/detail/GLTextureUpload.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace display_testing {

struct GLCall
{
  std::string name;
  // The target, except for pixelStorei and texParameteri, where it is the parameter name and b its
  // value.
  GLenum a = 0;
  GLint b = 0;
  GLsizei width = 0;
  GLsizei height = 0;
  GLenum format = 0;
  GLenum type = 0;
  // The address alone is kept: compare it, but do not read through it, as the pixels may be gone
  // by then.
  const void* data = nullptr;
  std::thread::id thread;
};

class RecordingGLCalls final : public videoLib::Private::GLUploadCalls
{
public:
  // next is borrowed and must outlive this table.
  explicit RecordingGLCalls(videoLib::Private::GLUploadCalls* next = nullptr) : _next(next) {}

  void texImage2D(GLenum target, GLint level, GLint internal_format, GLsizei width, GLsizei height, GLint border,
                  GLenum format, GLenum type, const void* data) override
  {
    record({"glTexImage2D", target, internal_format, width, height, format, type, data, {}});
    if (_next)
      _next->texImage2D(target, level, internal_format, width, height, border, format, type, data);
  }
  void texSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
                     GLenum type, const void* data) override
  {
    record({"glTexSubImage2D", target, 0, width, height, format, type, data, {}});
    if (_next)
      _next->texSubImage2D(target, level, x, y, width, height, format, type, data);
  }
  void pixelStorei(GLenum name, GLint value) override
  {
    record({"glPixelStorei", name, value, 0, 0, 0, 0, nullptr, {}});
    if (_next)
      _next->pixelStorei(name, value);
  }
  void texParameteri(GLenum target, GLenum name, GLint value) override
  {
    record({"glTexParameteri", name, value, 0, 0, 0, 0, nullptr, {}});
    if (_next)
      _next->texParameteri(target, name, value);
  }
  void generateMipmap(GLenum target) override
  {
    record({"glGenerateMipmap", target, 0, 0, 0, 0, 0, nullptr, {}});
    if (_next)
      _next->generateMipmap(target);
  }
  GLenum getError() override { return _next ? _next->getError() : GLenum(GL_NO_ERROR); }

  std::vector<GLCall> calls() const
  {
    std::lock_guard<std::mutex> lock(_mutex);
    return _calls;
  }
  std::vector<GLCall> calls(const std::string& name) const
  {
    std::vector<GLCall> result;
    // Goes through calls(), which locks for its copy. Locking here as well would deadlock, since
    // std::mutex is not recursive.
    for (const GLCall& call : calls())
      if (call.name == name)
        result.push_back(call);
    return result;
  }
  void clear()
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.clear();
  }

private:
  void record(GLCall call)
  {
    call.thread = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(call);
  }

  videoLib::Private::GLUploadCalls* _next;
  mutable std::mutex _mutex;
  std::vector<GLCall> _calls;
};

} // namespace display_testing
