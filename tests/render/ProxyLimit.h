// A GL that accepts textures only up to a side length: this test executable
// defines its own glTexImage2D and glGetTexLevelParameteriv, which the code
// linked into it calls instead of libGL's, and which forward to libGL's.
#pragma once

#include <vector>

struct ProxySize {
  int width;
  int height;
  bool operator==(const ProxySize&) const = default;
};

// Proxy queries for sides above maxSide report width 0; a negative maxSide
// lifts the limit. Clears the record of proxy sizes tried.
void SetProxyLimit(int maxSide);
// The proxy sizes tried since SetProxyLimit, in order.
std::vector<ProxySize> ProxySizesTried();
