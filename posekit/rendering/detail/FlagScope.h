#pragma once
// Folder-private: sets a renderer's reentrancy flag for a scope and clears it at the
// end, or restores a flag's value at the end, also when an exception leaves.

namespace RenderPack::detail {

class FlagScope
{
public:
  explicit FlagScope(bool& flag) : _flag(flag) { _flag = true; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;
  ~FlagScope() { _flag = false; }

private:
  bool& _flag;
};

class FlagRestore
{
public:
  explicit FlagRestore(bool& flag) : _flag(flag), _value(flag) {}
  FlagRestore(const FlagRestore&) = delete;
  FlagRestore& operator=(const FlagRestore&) = delete;
  ~FlagRestore() { _flag = _value; }

private:
  bool& _flag;
  bool _value;
};

} // namespace RenderPack::detail
