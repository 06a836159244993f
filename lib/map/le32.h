// Signed 32-bit little-endian values as map files hold them, whatever
// the host's byte order, and 32-bit two's-complement arithmetic done on
// unsigned values (so that a sum that wraps is defined).
#ifndef LE32_H
#define LE32_H

#include <cstdint>

inline int32_t
wrap32(uint32_t u)
{
	return u <= INT32_MAX ? static_cast<int32_t>(u)
			      : -static_cast<int32_t>(~u) - 1;
}

inline int32_t
get_le32(const unsigned char *p)
{
	return wrap32(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
	    static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

inline void
put_le32(unsigned char *p, int32_t v)
{
	uint32_t u = static_cast<uint32_t>(v);

	p[0] = static_cast<unsigned char>(u);
	p[1] = static_cast<unsigned char>(u >> 8);
	p[2] = static_cast<unsigned char>(u >> 16);
	p[3] = static_cast<unsigned char>(u >> 24);
}

#endif
