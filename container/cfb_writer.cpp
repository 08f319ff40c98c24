// Lays out a compound file: FAT sectors, DIFAT sectors, directory, mini FAT,
// mini stream, then the large streams, each run contiguous.
#include "container/cfb_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "container/cfb_format.h"

namespace msw::cfb {
namespace {

// Builds a complete compound file in memory from a list of named byte streams. The work runs in
// two passes: the first checks names, arranges the directory tree and computes the size of every
// region, and the second fills one zeroed buffer at offsets derived from those sizes. Every
// region's first sector is the sum of the regions before it, so the sizing and filling steps must
// agree on the same order and rounding. Errors in the input are thrown as std::invalid_argument
// before the output buffer is allocated.
uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Little-endian store, like the two below. The caller must have sized the buffer already, as
// nothing here grows it or checks the range.
void put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i)
    out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void put64(std::vector<uint8_t>& out, size_t at, uint64_t v) {
  for (size_t i = 0; i < 8; ++i)
    out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint32_t> nameUnits(const std::string& name) {
  std::vector<uint32_t> units;
  // Each byte becomes one unit, with no UTF-8 decoding. Going through unsigned char keeps 0xE9 as
  // 0xE9 instead of sign-extending it to 0xFFFFFFE9.
  for (char c : name) units.push_back(static_cast<unsigned char>(c));
  return units;
}

// Shorter names first; equal lengths by their upper-case units.
bool nameLess(const std::string& a, const std::string& b) {
  // Lookups descend the directory tree by this order, so it is not plain alphabetical: "Zoo" sorts
  // before "Data" because it is shorter.
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    uint32_t x = foldNameUnit(static_cast<unsigned char>(a[i]));
    uint32_t y = foldNameUnit(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  return false;
}

// The length limit also protects writeEntry, which copies the name into a fixed field without a
// check of its own.
void checkName(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameUnits) {
    throw std::invalid_argument("stream name must have 1 to 31 characters: " +
                                name);
  }
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c == 0 || c == '/' || c == '\\' || c == ':' || c == '!') {
      throw std::invalid_argument("stream name has a reserved character: " +
                                  name);
    }
  }
}

struct TreeNode {
  uint32_t left = kNoEntry;
  uint32_t right = kNoEntry;
  uint8_t colour = kColourBlack;
};

// A balanced tree over the sorted ids. Halving keeps every level but the
// deepest full, so colouring just the deepest level red satisfies the
// red-black rules.
uint32_t buildTree(const std::vector<uint32_t>& sorted, size_t lo, size_t hi,
                   unsigned depth, std::vector<TreeNode>& nodes,
                   std::vector<unsigned>& depths, unsigned& maxDepth) {
  // The range is half open, and an empty one yields the missing-child marker. For four sorted ids
  // the root is index 2, its children are indexes 1 and 3, and index 0 sits alone at depth 2, so
  // it alone turns red later.
  if (lo >= hi) return kNoEntry;
  size_t mid = lo + (hi - lo) / 2;
  uint32_t id = sorted[mid];
  depths[id] = depth;
  maxDepth = std::max(maxDepth, depth);
  nodes[id].left =
      buildTree(sorted, lo, mid, depth + 1, nodes, depths, maxDepth);
  nodes[id].right =
      buildTree(sorted, mid + 1, hi, depth + 1, nodes, depths, maxDepth);
  return id;
}

void writeEntry(std::vector<uint8_t>& out, size_t at, const std::string& name,
                uint8_t type, const TreeNode& node, uint32_t child,
                uint32_t start, uint64_t size) {
  std::vector<uint32_t> units = nameUnits(name);
  for (size_t i = 0; i < units.size(); ++i) {
    put16(out, at + 2 * i, static_cast<uint16_t>(units[i]));
  }
  // The length is in bytes and counts the terminating zero: "Data" gives 10. The terminator itself
  // is not written, because the buffer starts out zeroed.
  put16(out, at + kOffEntryNameLength,
        static_cast<uint16_t>(2 * (units.size() + 1)));
  out[at + kOffEntryType] = type;
  out[at + kOffEntryColour] = node.colour;
  put32(out, at + kOffEntryLeft, node.left);
  put32(out, at + kOffEntryRight, node.right);
  put32(out, at + kOffEntryChild, child);
  put32(out, at + kOffEntryStart, start);
  put64(out, at + kOffEntrySize, size);
}

}  // namespace

std::vector<uint8_t> writeCompoundFile(const std::vector<StreamSpec>& streams,
                                       unsigned majorVersion,
                                       RootTimes rootTimes) {
  if (majorVersion != 3 && majorVersion != 4) {
    throw std::invalid_argument("compound file version must be 3 or 4");
  }
  const uint32_t shift = majorVersion == 3 ? kShiftV3 : kShiftV4;
  const uint64_t sectorBytes = uint64_t{1} << shift;
  const uint64_t perSector = sectorBytes / 4;
  const size_t count = streams.size();

  for (const StreamSpec& s : streams) {
    checkName(s.name);
    if (majorVersion == 3 && s.data.size() > 0xFFFFFFFFu) {
      throw std::invalid_argument("version 3 streams stay below 4 GiB");
    }
  }

  // Directory ids: 0 is the root, stream i is i + 1.
  std::vector<uint32_t> sorted(count);
  for (size_t i = 0; i < count; ++i) sorted[i] = static_cast<uint32_t>(i + 1);
  std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
    return nameLess(streams[a - 1].name, streams[b - 1].name);
  });
  for (size_t i = 1; i < count; ++i) {
    if (!nameLess(streams[sorted[i - 1] - 1].name,
                  streams[sorted[i] - 1].name)) {
      throw std::invalid_argument("stream names must differ beyond case: " +
                                  streams[sorted[i] - 1].name);
    }
  }
  std::vector<TreeNode> nodes(count + 1);
  std::vector<unsigned> depths(count + 1, 0);
  unsigned maxDepth = 0;
  uint32_t treeRoot = buildTree(sorted, 0, count, 0, nodes, depths, maxDepth);
  if (maxDepth > 0) {
    for (size_t id = 1; id <= count; ++id) {
      if (depths[id] == maxDepth) nodes[id].colour = kColourRed;
    }
  }

  // Sizes of every region, in mini sectors and in sectors.
  std::vector<uint64_t> miniStart(count, kEndOfChain);
  uint64_t miniSectors = 0;
  uint64_t bigSectors = 0;
  for (size_t i = 0; i < count; ++i) {
    uint64_t size = streams[i].data.size();
    if (size == 0) continue;
    if (size < kMiniStreamCutoff) {
      miniStart[i] = miniSectors;
      miniSectors += ceilDiv(size, kMiniSectorBytes);
    } else {
      bigSectors += ceilDiv(size, sectorBytes);
    }
  }
  const uint64_t miniStreamBytes = miniSectors * kMiniSectorBytes;
  const uint64_t dirSectors =
      ceilDiv((count + 1) * uint64_t{kDirEntryBytes}, sectorBytes);
  const uint64_t miniFatSectors = ceilDiv(miniSectors * 4, sectorBytes);
  const uint64_t miniStreamSectors = ceilDiv(miniStreamBytes, sectorBytes);
  const uint64_t dataSectors =
      dirSectors + miniFatSectors + miniStreamSectors + bigSectors;

  // The FAT must also cover its own sectors and those of the DIFAT.
  uint64_t fatSectors = 1;
  uint64_t difatSectors = 0;
  for (;;) {
    difatSectors =
        fatSectors <= kHeaderDifatEntries
            ? 0
            : ceilDiv(fatSectors - kHeaderDifatEntries, perSector - 1);
    if (fatSectors * perSector >= dataSectors + fatSectors + difatSectors) {
      break;
    }
    ++fatSectors;
  }
  const uint64_t totalSectors = fatSectors + difatSectors + dataSectors;
  if (totalSectors > kMaxRegularSector ||
      totalSectors + 1 > SIZE_MAX / sectorBytes) {
    throw std::invalid_argument("streams too large for a compound file");
  }
  // Every count and offset below lies inside the image, which fits a size_t
  // (on a 32-bit build too): the one check above covers their casts.
  auto sz = [](uint64_t v) { return static_cast<size_t>(v); };

  const uint64_t firstDifat = fatSectors;
  const uint64_t firstDir = firstDifat + difatSectors;
  const uint64_t firstMiniFat = firstDir + dirSectors;
  const uint64_t firstMiniStream = firstMiniFat + miniFatSectors;
  uint64_t nextBig = firstMiniStream + miniStreamSectors;

  std::vector<uint8_t> out(sz((totalSectors + 1) * sectorBytes), 0);
  auto sectorAt = [&](uint64_t sector) {
    return sz((sector + 1) * sectorBytes);
  };

  std::vector<uint32_t> fat(sz(fatSectors * perSector), kFreeSector);
  auto chain = [&](uint64_t first, uint64_t n) {
    for (uint64_t k = 0; k < n; ++k) {
      fat[sz(first + k)] =
          k + 1 == n ? kEndOfChain : static_cast<uint32_t>(first + k + 1);
    }
  };
  for (uint64_t k = 0; k < fatSectors; ++k) fat[sz(k)] = kFatSector;
  for (uint64_t k = 0; k < difatSectors; ++k)
    fat[sz(firstDifat + k)] = kDifatSector;
  chain(firstDir, dirSectors);
  chain(firstMiniFat, miniFatSectors);
  chain(firstMiniStream, miniStreamSectors);

  // Directory and stream contents.
  const size_t dirAt = sectorAt(firstDir);
  for (size_t id = 0; id < sz(dirSectors * sectorBytes / kDirEntryBytes);
       ++id) {
    size_t at = dirAt + id * kDirEntryBytes;
    put32(out, at + kOffEntryLeft, kNoEntry);
    put32(out, at + kOffEntryRight, kNoEntry);
    put32(out, at + kOffEntryChild, kNoEntry);
  }
  writeEntry(out, dirAt, "Root Entry", kTypeRoot, TreeNode{}, treeRoot,
             miniSectors ? static_cast<uint32_t>(firstMiniStream) : kEndOfChain,
             miniStreamBytes);
  put64(out, dirAt + kOffEntryCreated, rootTimes.created);
  put64(out, dirAt + kOffEntryModified, rootTimes.modified);

  std::vector<uint32_t> miniFat(sz(miniFatSectors * perSector), kFreeSector);
  const size_t miniStreamAt = sectorAt(firstMiniStream);
  for (size_t i = 0; i < count; ++i) {
    const std::vector<uint8_t>& data = streams[i].data;
    uint64_t size = data.size();
    uint32_t start = kEndOfChain;
    if (size > 0 && size < kMiniStreamCutoff) {
      uint64_t first = miniStart[i];
      uint64_t n = ceilDiv(size, kMiniSectorBytes);
      for (uint64_t k = 0; k < n; ++k) {
        miniFat[sz(first + k)] =
            k + 1 == n ? kEndOfChain : static_cast<uint32_t>(first + k + 1);
      }
      // The mini stream's sectors are contiguous, so its bytes are too.
      std::memcpy(out.data() + miniStreamAt + sz(first * kMiniSectorBytes),
                  data.data(), sz(size));
      start = static_cast<uint32_t>(first);
    } else if (size > 0) {
      uint64_t n = ceilDiv(size, sectorBytes);
      chain(nextBig, n);
      std::memcpy(out.data() + sectorAt(nextBig), data.data(), sz(size));
      start = static_cast<uint32_t>(nextBig);
      nextBig += n;
    }
    writeEntry(out, dirAt + (i + 1) * kDirEntryBytes, streams[i].name,
               kTypeStream, nodes[i + 1], kNoEntry, start, size);
  }
  for (size_t k = 0; k < miniFat.size(); ++k) {
    put32(out, sectorAt(firstMiniFat) + 4 * k, miniFat[k]);
  }

  // FAT sectors, then the FAT's sector list: 109 in the header, the rest in
  // DIFAT sectors chained through their last word.
  for (size_t k = 0; k < fat.size(); ++k) {
    put32(out, sectorAt(k / perSector) + 4 * sz(k % perSector), fat[k]);
  }
  for (uint32_t k = 0; k < kHeaderDifatEntries; ++k) {
    put32(out, kOffHeaderDifat + 4 * k, k < fatSectors ? k : kFreeSector);
  }
  for (uint64_t d = 0; d < difatSectors; ++d) {
    size_t at = sectorAt(firstDifat + d);
    for (uint64_t k = 0; k + 1 < perSector; ++k) {
      uint64_t fatIndex = kHeaderDifatEntries + d * (perSector - 1) + k;
      put32(out, at + 4 * sz(k),
            fatIndex < fatSectors ? static_cast<uint32_t>(fatIndex)
                                  : kFreeSector);
    }
    put32(out, at + 4 * sz(perSector - 1),
          d + 1 == difatSectors ? kEndOfChain
                                : static_cast<uint32_t>(firstDifat + d + 1));
  }

  std::memcpy(out.data(), kSignature, sizeof kSignature);
  put16(out, kOffMinorVersion, kMinorVersion);
  put16(out, kOffMajorVersion, static_cast<uint16_t>(majorVersion));
  put16(out, kOffByteOrder, kByteOrderMark);
  put16(out, kOffSectorShift, static_cast<uint16_t>(shift));
  put16(out, kOffMiniSectorShift, kMiniSectorShift);
  put32(out, kOffDirSectorCount,
        majorVersion == 4 ? static_cast<uint32_t>(dirSectors) : 0);
  put32(out, kOffFatSectorCount, static_cast<uint32_t>(fatSectors));
  put32(out, kOffFirstDirSector, static_cast<uint32_t>(firstDir));
  put32(out, kOffMiniCutoff, kMiniStreamCutoff);
  put32(out, kOffFirstMiniFatSector,
        miniFatSectors ? static_cast<uint32_t>(firstMiniFat) : kEndOfChain);
  put32(out, kOffMiniFatSectorCount, static_cast<uint32_t>(miniFatSectors));
  put32(out, kOffFirstDifatSector,
        difatSectors ? static_cast<uint32_t>(firstDifat) : kEndOfChain);
  put32(out, kOffDifatSectorCount, static_cast<uint32_t>(difatSectors));
  return out;
}

}  // namespace msw::cfb
