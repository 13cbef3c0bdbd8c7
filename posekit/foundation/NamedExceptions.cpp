/*
 * Throws each named exception under its own static type, since that is what catch handlers are
 * matched against. A call through a base reference reaches the override of the object's real
 * class, so without its own override a LoadException would leave as an IOException and miss
 * handlers for LoadException.
 */
#include "posekit/foundation/NamedExceptions.h"

namespace ov::exception {

void NotImplementedException::rethrow() const
{
  throw NotImplementedException(*this);
}
void MathException::rethrow() const
{
  throw MathException(*this);
}
void DivideByZeroException::rethrow() const
{
  throw DivideByZeroException(*this);
}
void LinearAlgebraException::rethrow() const
{
  throw LinearAlgebraException(*this);
}
void MatrixException::rethrow() const
{
  throw MatrixException(*this);
}
void VectorException::rethrow() const
{
  throw VectorException(*this);
}
void IOException::rethrow() const
{
  throw IOException(*this);
}
void LoadException::rethrow() const
{
  throw LoadException(*this);
}
void SaveException::rethrow() const
{
  throw SaveException(*this);
}
void ImageException::rethrow() const
{
  throw ImageException(*this);
}
void ImageOperationException::rethrow() const
{
  throw ImageOperationException(*this);
}
void TransformException::rethrow() const
{
  throw TransformException(*this);
}

} // namespace ov::exception
