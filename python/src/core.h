// What the extension's files share: the record dtype and the checks of the
// arrays handed in. Internal to the module.
#ifndef QODUVORIZODO_PYTHON_SRC_CORE_H_
#define QODUVORIZODO_PYTHON_SRC_CORE_H_

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

namespace qoduvorizodo_core {

namespace py = pybind11;

// KLINE_DTYPE, made once and kept for the life of the process.
const py::dtype& KLineDtype();

// The name of the type of `value`, for messages.
std::string TypeName(const py::handle& value);

// The 1-D C-contiguous array of `dtype` that `what` must be, or the error
// that says which requirement it misses (TypeError, ValueError).
py::array CheckedArray(const py::object& what, const py::dtype& dtype,
                       const char* name, const char* dtypeName);

// The length of a checked 1-D array.
std::size_t Length(const py::array& array);

// Defines build_plain, build_ta_data and the result types (build.cpp).
// The BAR_DTYPE structure must be registered first.
void DefineBuild(py::module_& m);

}  // namespace qoduvorizodo_core

#endif  // QODUVORIZODO_PYTHON_SRC_CORE_H_
