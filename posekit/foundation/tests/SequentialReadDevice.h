#pragma once
// A read-only device over bytes that, like a pipe or a socket, cannot tell its
// size: for tests and fuzz targets of the stream readers.

#include <QtCore/QByteArray>
#include <QtCore/QIODevice>

#include <algorithm>
#include <cstring>

namespace ov::test {

class SequentialReadDevice : public QIODevice
{
public:
  explicit SequentialReadDevice(QByteArray data) : _data(std::move(data)) { open(ReadOnly); }
  bool isSequential() const override { return true; }

protected:
  qint64 readData(char* dst, qint64 max) override
  {
    const qint64 n = std::min<qint64>(max, _data.size() - _pos);
    std::memcpy(dst, _data.constData() + _pos, static_cast<std::size_t>(n));
    _pos += n;
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

private:
  QByteArray _data;
  qint64 _pos = 0;
};

} // namespace ov::test
