/*
 * Loads the whole file into memory once and answers each query by overlaying the structures of
 * elf.h on that buffer. The symbol and library queries share one path: find a section by its type,
 * follow its link to a string table, then walk the fixed-size entries and copy the names out.
 * Check ok before any query, because the queries do not look at it themselves.
 */
#pragma once
// A 64-bit ELF file read by hand, for tests of what a built library or
// program offers and needs: the symbols it defines for others and the
// libraries it asks for.
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace test_support {

struct ElfFile {
  explicit ElfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    ok = bytes.size() > sizeof(Elf64_Ehdr) && std::memcmp(bytes.data(), ELFMAG, SELFMAG) == 0 &&
         bytes[EI_CLASS] == ELFCLASS64;
  }
  const Elf64_Ehdr& Header() const { return *reinterpret_cast<const Elf64_Ehdr*>(bytes.data()); }
  // Gives the first section of that type, or null when there is none. The pointer leads into
  // bytes, so it holds only while that buffer stays as it is.
  const Elf64_Shdr* Section(uint32_t type) const {
    const Elf64_Ehdr& h = Header();
    for (int i = 0; i < h.e_shnum; ++i) {
      const auto* s = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + h.e_shoff + i * h.e_shentsize);
      if (s->sh_type == type) return s;
    }
    return nullptr;
  }
  // For the two section types used here, sh_link is the index of the string table that their name
  // offsets count from.
  const Elf64_Shdr& Linked(const Elf64_Shdr& s) const {
    const Elf64_Ehdr& h = Header();
    return *reinterpret_cast<const Elf64_Shdr*>(bytes.data() + h.e_shoff + s.sh_link * h.e_shentsize);
  }
  // Global and weak symbols the file defines for others.
  std::set<std::string> DefinedDynamicSymbols() const {
    std::set<std::string> names;
    const Elf64_Shdr* dynsym = Section(SHT_DYNSYM);
    if (dynsym == nullptr) return names;
    const char* strings = bytes.data() + Linked(*dynsym).sh_offset;
    for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= dynsym->sh_size; at += sizeof(Elf64_Sym)) {
      const auto* sym = reinterpret_cast<const Elf64_Sym*>(bytes.data() + dynsym->sh_offset + at);
      const int bind = ELF64_ST_BIND(sym->st_info);
      // SHN_UNDEF marks a symbol this file wants from elsewhere.
      if (sym->st_shndx != SHN_UNDEF && (bind == STB_GLOBAL || bind == STB_WEAK) && sym->st_name != 0) {
        names.insert(strings + sym->st_name);
      }
    }
    return names;
  }
  std::set<std::string> Needed() const {
    std::set<std::string> names;
    const Elf64_Shdr* dynamic = Section(SHT_DYNAMIC);
    if (dynamic == nullptr) return names;
    const char* strings = bytes.data() + Linked(*dynamic).sh_offset;
    for (std::size_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic->sh_size; at += sizeof(Elf64_Dyn)) {
      const auto* d = reinterpret_cast<const Elf64_Dyn*>(bytes.data() + dynamic->sh_offset + at);
      if (d->d_tag == DT_NEEDED) names.insert(strings + d->d_un.d_val);
    }
    return names;
  }
  std::vector<char> bytes;
  bool ok = false;
};

}  // namespace test_support
