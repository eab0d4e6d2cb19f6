/* SPDX-License-Identifier: MIT */
/*
 * The little of a C library the example needs: the memory copy Pellmod
 * calls (also from the receive interrupt: no state, no locks) and text
 * output on the console UART.
 */
#ifndef SUPPORT_H
#define SUPPORT_H

#include <stddef.h>

#include <pellmod/kvTypes.h>

void* memcpy(void* dst, const void* src, size_t n);
void* memset(void* dst, int c, size_t n);

void putText(const char* s);
void putDec(INT32U v);
/* v as `digits` lower-case hexadecimal digits, most significant first. */
void putHex(INT32U v, unsigned digits);
/* Text "key=" then the decimal value and a space. */
void putField(const char* key, INT32U v);

/* The unsigned value of "key=<decimal>" in a text of space-separated
 * words, or fallback when the word is not there. */
INT32U argValue(const char* args, const char* key, INT32U fallback);

/* Bytes of the IRQ and the main-loop stack ever used: the stacks start
 * filled with a mark (startup.S), and the deepest word no longer holding it
 * tells. */
INT32U stackUsedIrq(void);
INT32U stackUsedMain(void);

#endif /* SUPPORT_H */
