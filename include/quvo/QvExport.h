/*
 * Export marker of the quvo shared library.
 *
 * The library is built with hidden visibility: only declarations marked QV_API (the C
 * functions, the facade classes and the documented tuning globals) are visible to hosts.
 */
#ifndef QUVO_QVEXPORT_H
#define QUVO_QVEXPORT_H

#if defined(_WIN32)
#  if defined(QUVO_BUILDING_LIBRARY)
#    define QV_API __declspec(dllexport)
#  else
#    define QV_API __declspec(dllimport)
#  endif
#else
#  define QV_API __attribute__((visibility("default")))
#endif

#endif
