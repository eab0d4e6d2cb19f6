/* SPDX-License-Identifier: MIT */
#include "support.h"

#include "board.h"

/* Copies and fills memory a byte at a time, prints text and numbers through boardConsolePut, looks
   up start arguments and measures stack use, keeping no static state. */
void* memcpy(void* dst, const void* src, size_t n)
{
    INT8U* d = dst;
    const INT8U* s = src;
    while (n--) *d++ = *s++;
    return dst;
}

void* memset(void* dst, int c, size_t n)
{
    INT8U* d = dst;
    while (n--) *d++ = (INT8U)c;
    return dst;
}

void putText(const char* s)
{
    while (*s) boardConsolePut(*s++);
}

void putDec(INT32U v)
{
    char digits[10];
    unsigned n = 0;
    /* Digits come out lowest first, so 407 is stored as 7, 0, 4 and printed from the end; testing
       after the body lets 0 print one digit. */
    do {
        digits[n++] = (char)('0' + v % 10u);
        v /= 10u;
    } while (v != 0);
    while (n) boardConsolePut(digits[--n]);
}

void putHex(INT32U v, unsigned digits)
{
    while (digits--) boardConsolePut("0123456789abcdef"[(v >> (4u * digits)) & 15u]);
}

void putField(const char* key, INT32U v)
{
    putText(key);
    boardConsolePut('=');
    putDec(v);
    boardConsolePut(' ');
}

INT32U argValue(const char* args, const char* key, INT32U fallback)
{
    const char* p = args;
    while (*p) {
        const char* k = key;
        const char* w = p;
        while (*k && *w == *k) {
            ++k;
            ++w;
        }
        /* Testing p == args first keeps p[-1] from reading before the text. */
        if (*k == '\0' && *w == '=' && (p == args || p[-1] == ' ')) {
            /* A key with no digits after '=' gives 0, not fallback. */
            INT32U v = 0;
            ++w;
            while (*w >= '0' && *w <= '9') v = v * 10u + (INT32U)(*w++ - '0');
            return v;
        }
        ++p;
    }
    return fallback;
}

#define STACK_MARK 0x5AC3A53Cu

extern INT32U __stacks_start[], __irq_stack_top[], __trap_stack_top[], __main_stack_top[];

/* Scans up from the low end: 128 words with the lowest 100 still marked give 28 * 4 = 112 bytes. */
static INT32U stackUsed(const INT32U* bottom, const INT32U* top)
{
    const INT32U* p = bottom;
    while (p < top && *p == STACK_MARK) ++p;
    return (INT32U)(top - p) * 4u;
}

INT32U stackUsedIrq(void)
{
    return stackUsed(__stacks_start, __irq_stack_top);
}

INT32U stackUsedMain(void)
{
    return stackUsed(__trap_stack_top, __main_stack_top);
}
