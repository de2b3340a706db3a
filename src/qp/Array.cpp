// Explicit instantiations, so that the shared library exports the container
// methods under their symbol names.
#include "qp/Array.h"

namespace QuadProgPP {
template class Vector<double>;
template class Vector<int>;
template class Matrix<double>;
}  // namespace QuadProgPP
