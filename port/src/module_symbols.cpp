/*
 * Lists the symbols an ELF64 file defines: it reads the section headers, then each symbol table of
 * the requested kind with its linked string table. Section offsets and sizes are checked against
 * the file length before buffers are sized from them. A malformed table makes the whole call
 * return nullopt, not a partial list.
 */
#include "port/module_symbols.h"

#include <elf.h>

#include <cstring>
#include <fstream>

namespace port {
namespace {

// Reads size bytes at offset; false when the file holds fewer.
bool ReadAt(std::ifstream& file, uint64_t offset, void* out, uint64_t size) {
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
  return file.good() && static_cast<uint64_t>(file.gcount()) == size;
}

}  // namespace

std::optional<std::vector<ModuleSymbol>> DefinedSymbols(const std::string& path, SymbolTable table) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  file.seekg(0, std::ios::end);
  const auto length = static_cast<uint64_t>(file.tellg());
  // Subtracting avoids overflow in offset + size: with length 100, offset 90 and size 20 fail
  // because 20 > 10.
  const auto fits = [length](uint64_t offset, uint64_t size) { return offset <= length && size <= length - offset; };

  Elf64_Ehdr header;
  if (!ReadAt(file, 0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
      !fits(header.e_shoff, static_cast<uint64_t>(header.e_shnum) * sizeof(Elf64_Shdr)))
    return std::nullopt;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!sections.empty() && !ReadAt(file, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr)))
    return std::nullopt;

  const uint32_t wanted = table == SymbolTable::kDynamic ? SHT_DYNSYM : SHT_SYMTAB;
  std::vector<ModuleSymbol> symbols;
  // Without a matching section the result is an empty list, not nullopt.
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type != wanted) continue;
    if (section.sh_entsize != sizeof(Elf64_Sym) || section.sh_link >= sections.size() ||
        !fits(section.sh_offset, section.sh_size))
      return std::nullopt;
    const Elf64_Shdr& strings = sections[section.sh_link];
    if (!fits(strings.sh_offset, strings.sh_size)) return std::nullopt;
    // Division drops a trailing partial entry: 50 bytes give two 24-byte entries.
    std::vector<Elf64_Sym> entries(section.sh_size / sizeof(Elf64_Sym));
    std::string names(strings.sh_size, '\0');
    if ((!entries.empty() && !ReadAt(file, section.sh_offset, entries.data(), entries.size() * sizeof(Elf64_Sym))) ||
        (!names.empty() && !ReadAt(file, strings.sh_offset, names.data(), names.size())))
      return std::nullopt;
    for (const Elf64_Sym& entry : entries) {
      // Skips symbols this file only references, nameless ones, and name offsets outside the
      // string table.
      if (entry.st_shndx == SHN_UNDEF || entry.st_name == 0 || entry.st_name >= names.size()) continue;
      const int binding = ELF64_ST_BIND(entry.st_info);
      const int visibility = ELF64_ST_VISIBILITY(entry.st_other);
      // The name runs to the next NUL; the string's own terminator stops one that lacks it.
      symbols.push_back({std::string(names.c_str() + entry.st_name), binding == STB_GLOBAL || binding == STB_WEAK ||
                                                                          binding == STB_GNU_UNIQUE,
                         ELF64_ST_TYPE(entry.st_info) == STT_FUNC,
                         visibility == STV_HIDDEN || visibility == STV_INTERNAL});
    }
  }
  return symbols;
}

}  // namespace port
