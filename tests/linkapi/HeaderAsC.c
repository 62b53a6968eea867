/* The callers' header compiled as C: its records keep their layout. */
#include "linkapi/Ostrevo.h"

#include <stddef.h>

int OstrevoHostInfoSizeInC(void);
int OstrevoPacketInfoIdOffsetInC(void);
int OstrevoHostInfoSizeInC(void) { return (int)sizeof(_ZYHOSTInfo); }
int OstrevoPacketInfoIdOffsetInC(void) { return (int)offsetof(_ZYPacketInfo, id); }

/* A C program declares its callbacks with the header's types. */
static void OnWan(int id, int kind, int len, intptr_t data) { (void)id, (void)kind, (void)len, (void)data; }
NetWANCallback OstrevoCallbackInC(void);
NetWANCallback OstrevoCallbackInC(void) { return OnWan; }
