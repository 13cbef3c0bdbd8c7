#pragma once
// The named exceptions of the tracking library, each with a fixed code and
// title (the constructors default to them).
//
// clone() of any of these gives a plain InternalException (its base part);
// rethrow() throws a copy of the exception's own class. Catch handlers that
// must survive a clone (for example after a parallel loop) test code().

#include "posekit/foundation/InternalException.h"

namespace ov::exception {

/// Declares the constructor from message, location, code and title of a named
/// class with its code and title as defaults, its copy and rethrow.
#define OV_DETAIL_NAMED_EXCEPTION_BODY(Class, Base, defaultCode, defaultTitle)                     \
public:                                                                                            \
  static constexpr std::int32_t errorCode = defaultCode;                                           \
  Class(const ov::string::String& message, const SourceLocation& location,                         \
        std::int32_t code = defaultCode, const ov::string::String& title = defaultTitle)           \
      : Base(message, location, code, title)                                                       \
  {                                                                                                \
  }                                                                                                \
  Class(const Class&) = default;                                                                   \
  [[noreturn]] void rethrow() const override;

/// Adds the wrapping copy (message, code and trace of other, plus location).
#define OV_DETAIL_WRAPPING_CONSTRUCTOR(Class, Base)                                                \
  Class(const InternalException& other, const SourceLocation& location) : Base(other, location) {}

class NotImplementedException : public InternalException
{
  OV_DETAIL_NAMED_EXCEPTION_BODY(NotImplementedException, InternalException, 999,
                                 "This feature is not yet implemented")
};

/// Groups the mathematical errors; never thrown itself.
class MathException : public InternalException
{
public:
  MathException(const ov::string::String& message, const SourceLocation& location,
                std::int32_t code, const ov::string::String& title)
      : InternalException(message, location, code, title)
  {
  }
  MathException(const SourceLocation& location, std::int32_t code,
                const ov::string::String& message)
      : InternalException(location, code, message)
  {
  }
  OV_DETAIL_WRAPPING_CONSTRUCTOR(MathException, InternalException)
  MathException(const MathException&) = default;
  [[noreturn]] void rethrow() const override;
};

class DivideByZeroException : public MathException
{
  OV_DETAIL_NAMED_EXCEPTION_BODY(DivideByZeroException, MathException, 1001, "Divide by zero")
  /// Without a title: callers pass 1001 and "Divide by zero".
  DivideByZeroException(const SourceLocation& location, std::int32_t code,
                        const ov::string::String& message)
      : MathException(location, code, message)
  {
  }
};

class LinearAlgebraException : public MathException
{
  OV_DETAIL_NAMED_EXCEPTION_BODY(LinearAlgebraException, MathException, 1050,
                                 "Linear algebra error")
  OV_DETAIL_WRAPPING_CONSTRUCTOR(LinearAlgebraException, MathException)
};

class MatrixException : public LinearAlgebraException
{
  OV_DETAIL_NAMED_EXCEPTION_BODY(MatrixException, LinearAlgebraException, 1051, "Matrix error")
};

class VectorException : public LinearAlgebraException
{
  OV_DETAIL_NAMED_EXCEPTION_BODY(VectorException, LinearAlgebraException, 1052, "Vector error")
};

class IOException : public InternalException
{
  OV_DETAIL_NAMED_EXCEPTION_BODY(IOException, InternalException, 1101, "General I/O error")
  OV_DETAIL_WRAPPING_CONSTRUCTOR(IOException, InternalException)
};

class LoadException : public IOException
{
  OV_DETAIL_NAMED_EXCEPTION_BODY(LoadException, IOException, 1102, "File load failed")
  OV_DETAIL_WRAPPING_CONSTRUCTOR(LoadException, IOException)
};

class SaveException : public IOException
{
  OV_DETAIL_NAMED_EXCEPTION_BODY(SaveException, IOException, 1103, "File save failed")
  OV_DETAIL_WRAPPING_CONSTRUCTOR(SaveException, IOException)
};

class ImageException : public InternalException
{
  OV_DETAIL_NAMED_EXCEPTION_BODY(ImageException, InternalException, 1201, "Image error")
  OV_DETAIL_WRAPPING_CONSTRUCTOR(ImageException, InternalException)
};

class ImageOperationException : public ImageException
{
  OV_DETAIL_NAMED_EXCEPTION_BODY(ImageOperationException, ImageException, 1202,
                                 "IPP function call failed")
};

class TransformException : public ImageException
{
  OV_DETAIL_NAMED_EXCEPTION_BODY(TransformException, ImageException, 1203, "Image transform failed")
  OV_DETAIL_WRAPPING_CONSTRUCTOR(TransformException, ImageException)
};

#undef OV_DETAIL_NAMED_EXCEPTION_BODY
#undef OV_DETAIL_WRAPPING_CONSTRUCTOR

} // namespace ov::exception
