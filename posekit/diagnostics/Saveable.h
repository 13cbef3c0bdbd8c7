#pragma once
// Objects saved to and loaded from configuration files, together with the
// saveable sub-objects they list.
//
// A file is strictly positional: a save writes the header line of the object
// (when it has one), then the contributions of its sub-objects in the order
// they were added, then the object's own records; a load reads them back in the
// same order and only verifies names. Two forms exist: text (labels, quoted
// names, numbers as text, one item per line) and binary (no labels and no
// header lines, numbers as little-endian bytes).
//
// Threading: a save or load runs on the caller's thread and takes no lock of
// its own; one object must not be saved or loaded from two threads at once.
// The busy, invalid and modified flags may be read from any thread.
//
// Ownership: sub-objects are not owned; each must outlive its listing.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class QString;

namespace IO {

namespace detail {
class ConfigFile;
}

/// State shared by every saveable object and the operations a configuration
/// file needs of it. Copying an object never copies this state.
class AbstractSaveable
{
public:
  virtual ~AbstractSaveable();

  /// Writes the object and its sub-objects to the file; throws on failure.
  virtual void save(const QString& fileName, bool binary) = 0;
  /// Reads the object and its sub-objects from the file; throws on failure.
  virtual void load(const QString& fileName, bool binary) = 0;
  virtual bool isInvalid() const = 0;
  virtual void setModified() = 0;
  virtual bool isModified() const = 0;
  virtual void clearModified() = 0;

protected:
  AbstractSaveable();
  AbstractSaveable(const AbstractSaveable&);
  AbstractSaveable& operator=(const AbstractSaveable&);

  detail::ConfigFile* _file = nullptr; // the open file of the running load or save
  std::string _fileName;               // UTF-8 name of the file last opened
  std::vector<class Saveable*> _subObjects;
  bool _binary = false;
  std::atomic<bool> _busy{false};
  std::atomic<bool> _invalid{false};
  std::atomic<bool> _modified{false};
};

/// The saveable object: the load and save algorithms, the sub-object
/// structure and the reading and writing primitives for derived classes.
///
/// Every failure of a load or save is `Debug::Error<IO::AbstractSaveable>`
/// titled "LoadSaveError". Whatever error ends a save or load, the file is
/// closed and no object of the structure stays busy; after a failed load the
/// object `load` was called on is invalid and not modified, values read before
/// the failure stay applied. A save never leaves a partly written file: the
/// previous file stays as it was until the new one is complete.
class Saveable : public AbstractSaveable
{
public:
  Saveable() = default;
  Saveable(const Saveable&) = default;
  Saveable& operator=(const Saveable&) = default;
  ~Saveable() override;

  /// Requires: the object is not invalid ("Object is in invalid state"), the
  /// file can be written ("Could not open file: ", "Could not write file: ").
  void save(const QString& fileName, bool binary) override;
  /// Requires: the file can be read ("Could not open file: ") and holds the
  /// records of the structure in order.
  void load(const QString& fileName, bool binary) override;

  bool isInvalid() const override;
  void setModified() override;
  /// True when this object or any sub-object, recursively, is modified.
  bool isModified() const override;
  /// Clears the modified flag here and in every sub-object.
  void clearModified() override;
  virtual void clearInvalid();

  /// Loads or saves one sub-object inside this object's running load or save.
  virtual void loadSubObject(Saveable* object);
  virtual void saveSubObject(Saveable* object);

  /// True while a load or save of this object runs.
  virtual bool isBusy() const;
  /// The text of this object's header line; empty (no line) by default.
  virtual std::string header() const;

  /// Appends an object to the sub-objects. Fatal when the object is this
  /// object, is listed already, or lists this object in its own structure.
  void addSubObject(Saveable* object);

protected:
  /// This object's own records; nothing by default.
  virtual void loadConfig();
  virtual void saveConfig();

  // Writing primitives; a text-form label is written only when not empty.
  void writeBool(const std::string& label, bool value);
  void writeInt(const std::string& label, std::int32_t value);
  void writeDouble(const std::string& label, double value);
  /// Refuses a value holding a double quote or a line feed, which the file
  /// format cannot carry.
  void writeString(const std::string& label, const std::string& value);
  void writeHeader();

  // Reading primitives.
  std::string readToChar(char c);
  std::string readLine();
  std::string readToken();
  void readParameterName(const std::string& label);
  bool readBool(const std::string& label);
  std::int32_t readInt(const std::string& label);
  std::int32_t readIntValue();
  double readDouble(const std::string& label);
  double scanDouble();
  std::string readString(const std::string& label);
  void readHeader();

  bool isBinary() const { return _binary; }

  /// Lets a derived object mark another object busy, so that it accepts
  /// values while this object's load or save prepares it.
  static void setBusy(Saveable& object, bool busy) { object._busy = busy; }

private:
  void saveStructure();
  void loadStructure();
  void handOver(Saveable* object);
  void releaseFile();
  bool contains(const Saveable* object) const;
  detail::ConfigFile& file(const char* function);
};

} // namespace IO
