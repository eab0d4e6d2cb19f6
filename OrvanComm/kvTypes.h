/* SPDX-License-Identifier: MIT */
/*
 * Basic types of the Orvan firmware tree. C-compatible: included by C
 * firmware sources and by the host tool alike.
 */
#ifndef KVTYPES_H
#define KVTYPES_H

typedef unsigned char INT8U;
typedef signed char INT8S;
typedef unsigned short INT16U;
typedef signed short INT16S;
typedef unsigned int INT32U;
typedef signed int INT32S;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#endif /* KVTYPES_H */
