// The interpreter calls the module makes that CPython 3.12 lacks, each a
// small function of the module's own written from the calls 3.12 has, and
// the thread's running frame, which 3.12 keeps in its C frame record. Newer
// headers have them all, and there nothing here is defined.
#pragma once

#include "ref.hpp"

namespace vendrik {

#if PY_VERSION_HEX < 0x030D0000
// 1 and the attribute, 0 and nullptr when it is missing (an AttributeError,
// cleared), -1 on any other failure.
inline int PyObject_GetOptionalAttr(PyObject* object, PyObject* name, PyObject** result) {
  *result = PyObject_GetAttr(object, name);
  if (*result != nullptr) return 1;
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
  PyErr_Clear();
  return 0;
}

inline int PyObject_HasAttrWithError(PyObject* object, PyObject* name) {
  PyObject* found = nullptr;
  const int has = PyObject_GetOptionalAttr(object, name, &found);
  const Ref dropped = Ref::steal(found);
  return has;
}

// 1 and a new reference, 0 and nullptr when the key is missing, -1 on failure.
inline int PyDict_GetItemRef(PyObject* dict, PyObject* key, PyObject** result) {
  *result = Py_XNewRef(PyDict_GetItemWithError(dict, key));
  if (*result != nullptr) return 1;
  return PyErr_Occurred() ? -1 : 0;
}

// The key taken out: 1, 0 when it was missing (no KeyError), -1 on failure.
inline int PyDict_Pop(PyObject* dict, PyObject* key, PyObject** result) {
  if (result != nullptr) *result = nullptr;
  PyObject* found_value = nullptr;
  const int found = PyDict_GetItemRef(dict, key, &found_value);
  Ref value = Ref::steal(found_value);
  if (found > 0 && PyDict_DelItem(dict, key) < 0) return -1;
  if (result != nullptr) *result = value.release();
  return found;
}

inline PyObject* PyImport_AddModuleRef(const char* name) {
  return Py_XNewRef(PyImport_AddModule(name));
}

inline struct _PyInterpreterFrame* running_frame(PyThreadState* thread) {
  return thread->cframe->current_frame;
}
#else
inline struct _PyInterpreterFrame* running_frame(PyThreadState* thread) {
  return thread->current_frame;
}
#endif

}  // namespace vendrik
