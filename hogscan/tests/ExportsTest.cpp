// The built libhogscan.so.1 as a program links it: every interface function under its version
// node, nothing else exported, and no library needed but libc and libm.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Maps each interface function to the one version node it must carry. Versions 1.1 and 1.2 each
// add a single function.
const std::map<std::string, std::string> exported = {
    {"od_init", "LIBHOGSCAN_1.0"},
    {"od_exit", "LIBHOGSCAN_1.0"},
    {"od_vmem_alloc", "LIBHOGSCAN_1.0"},
    {"od_vmem_free", "LIBHOGSCAN_1.0"},
    {"od_vmem_mmap", "LIBHOGSCAN_1.0"},
    {"od_vmem_munmap", "LIBHOGSCAN_1.0"},
    {"od_nfilters", "LIBHOGSCAN_1.0"},
    {"od_filter", "LIBHOGSCAN_1.0"},
    {"od_filter_group", "LIBHOGSCAN_1.0"},
    {"od_load", "LIBHOGSCAN_1.0"},
    {"od_run", "LIBHOGSCAN_1.0"},
    {"od_result_iterate", "LIBHOGSCAN_1.0"},
    {"od_combine_results", "LIBHOGSCAN_1.0"},
    {"od_calc_scaler_buffer_size", "LIBHOGSCAN_1.0"},
    {"od_calc_hogmap_buffer_size", "LIBHOGSCAN_1.0"},
    {"od_calc_scoremap_buffer_size", "LIBHOGSCAN_1.0"},
    {"od_hogmap_mask", "LIBHOGSCAN_1.0"},
    {"od_hogmap_size", "LIBHOGSCAN_1.0"},
    {"od_octave_size", "LIBHOGSCAN_1.0"},
    {"od_imgcoords", "LIBHOGSCAN_1.0"},
    {"od_calc_scale_steps", "LIBHOGSCAN_1.0"},
    {"od_init_cam", "LIBHOGSCAN_1.1"},
    {"od_verify_filters", "LIBHOGSCAN_1.2"},
};
// Each node inherits the one before it.
const std::vector<std::pair<std::string, std::string>> nodes = {
    {"LIBHOGSCAN_INTERNAL", ""},
    {"LIBHOGSCAN_1.0", "LIBHOGSCAN_INTERNAL"},
    {"LIBHOGSCAN_1.1", "LIBHOGSCAN_1.0"},
    {"LIBHOGSCAN_1.2", "LIBHOGSCAN_1.1"},
};

// The dynamic symbols, version definitions and needed libraries of an ELF file of this
// program's own class.
struct DynamicInterface {
    // Filled from the symbol's version index through the definitions' names.
    std::map<std::string, std::string> defined;  // name -> version node
    // Holds "" for a definition that names no parent. The base definition has no entry at all.
    std::map<std::string, std::string> parents;  // node -> parent node
    // Kept in file order, with duplicates kept.
    std::vector<std::string> needed;
    std::string soname;
};

// Reads the whole file into memory, finds the wanted sections by type, and keeps the last section
// of each type. All names, including version and DT_NEEDED names, are taken from the string table
// linked to the dynamic symbol section.
DynamicInterface readInterface(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DynamicInterface result;
    // A short file records a failure and returns an empty result, so the caller's comparisons fail
    // instead of reading past the buffer.
    if (file.size() < sizeof(ElfW(Ehdr))) {
        ADD_FAILURE() << "cannot read " << path;
        return result;
    }
    const char* base = file.data();
    const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(base);
    const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(base + header->e_shoff);
    const ElfW(Shdr)* dynsym = nullptr;
    const ElfW(Shdr)* versym = nullptr;
    const ElfW(Shdr)* verdef = nullptr;
    const ElfW(Shdr)* dynamic = nullptr;
    for (int i = 0; i < header->e_shnum; ++i) {
        switch (sections[i].sh_type) {
            case SHT_DYNSYM:
                dynsym = &sections[i];
                break;
            case SHT_GNU_versym:
                versym = &sections[i];
                break;
            case SHT_GNU_verdef:
                verdef = &sections[i];
                break;
            case SHT_DYNAMIC:
                dynamic = &sections[i];
                break;
        }
    }
    if (!dynsym || !versym || !verdef || !dynamic) {
        ADD_FAILURE() << "missing dynamic symbol or version sections";
        return result;
    }
    // Version definitions and dynamic entries are read through this same table.
    const char* strings = base + sections[dynsym->sh_link].sh_offset;
    std::map<int, std::string> versionNames;
    const char* cursor = base + verdef->sh_offset;
    // sh_info gives the number of definitions, and vd_next steps from one definition to the next.
    for (size_t i = 0; i < verdef->sh_info; ++i) {
        const auto* def = reinterpret_cast<const ElfW(Verdef)*>(cursor);
        const auto* aux = reinterpret_cast<const ElfW(Verdaux)*>(cursor + def->vd_aux);
        const std::string name = strings + aux->vda_name;
        versionNames[def->vd_ndx] = name;
        // The first aux entry names the definition itself, and a second aux entry, if present,
        // names its parent. For example, LIBHOGSCAN_INTERNAL has vd_cnt 1, so its parent is "".
        if (!(def->vd_flags & VER_FLG_BASE)) {
            result.parents[name] =
                def->vd_cnt > 1 ? strings + reinterpret_cast<const ElfW(Verdaux)*>(
                                                reinterpret_cast<const char*>(aux) + aux->vda_next)
                                                ->vda_name
                                : "";
        }
        cursor += def->vd_next;
    }
    const auto* symbols = reinterpret_cast<const ElfW(Sym)*>(base + dynsym->sh_offset);
    const auto* versions = reinterpret_cast<const ElfW(Half)*>(base + versym->sh_offset);
    // Entry 0 is the null symbol, so the loop starts at 1.
    for (size_t i = 1; i < dynsym->sh_size / sizeof(ElfW(Sym)); ++i) {
        // Local entries (a section symbol the ARM linker adds) are not exports.
        if (symbols[i].st_shndx == SHN_UNDEF || ELF32_ST_BIND(symbols[i].st_info) == STB_LOCAL) {
            continue;
        }
        const std::string name = strings + symbols[i].st_name;
        // The 0x7FFF mask drops the versym hidden bit. An index with no definition gets an empty
        // name through operator[].
        result.defined[name] = versionNames[versions[i] & 0x7FFF];
    }
    const auto* entries = reinterpret_cast<const ElfW(Dyn)*>(base + dynamic->sh_offset);
    for (size_t i = 0; i < dynamic->sh_size / sizeof(ElfW(Dyn)); ++i) {
        if (entries[i].d_tag == DT_NEEDED) {
            result.needed.push_back(strings + entries[i].d_un.d_val);
        } else if (entries[i].d_tag == DT_SONAME) {
            result.soname = strings + entries[i].d_un.d_val;
        }
    }
    return result;
}

TEST(Exports, EveryFunctionUnderItsNode) {
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than
    // later.
    void* library = dlopen(HOGSCAN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const auto& [name, node] : exported) {
        // Each function must resolve under its own node and under no other node of the list.
        EXPECT_NE(dlvsym(library, name.c_str(), node.c_str()), nullptr) << name << "@" << node;
        for (const auto& [other, parent] : nodes) {
            if (other != node) {
                EXPECT_EQ(dlvsym(library, name.c_str(), other.c_str()), nullptr)
                    << name << " must not be in " << other;
            }
        }
    }
    // Names of the internals stay inside.
    for (const char* hidden : {"hogscan_check_model", "hogscan_walk_results", "hogscan_state",
                               "hogscan_command_count"}) {
        // The internal names must not resolve without a version either.
        EXPECT_EQ(dlsym(library, hidden), nullptr) << hidden;
    }
    dlclose(library);
}

TEST(Exports, NothingElseAndOnlyLibcAndLibm) {
    const auto interface = readInterface(HOGSCAN_LIBRARY_PATH);
    EXPECT_EQ(interface.soname, "libhogscan.so.1");
    std::map<std::string, std::string> expected = exported;
    for (const auto& [node, parent] : nodes) {
        // Each version definition also appears as an absolute symbol named after its node.
        // Comparing the whole map therefore also proves nothing else is exported.
        expected[node] = node;  // the nodes' own absolute symbols
    }
    EXPECT_EQ(interface.defined, expected);
    // This includes LIBHOGSCAN_INTERNAL mapped to "", so all four non-base definitions and their
    // parents must match exactly.
    std::map<std::string, std::string> parents(nodes.begin(), nodes.end());
    EXPECT_EQ(interface.parents, parents);
    std::set<std::string> needed;
    for (const auto& name : interface.needed) {
        // A sanitizer build adds its runtime to every shared library.
        if (name.rfind("libasan.so", 0) != 0 && name.rfind("libubsan.so", 0) != 0 &&
            name.rfind("libtsan.so", 0) != 0) {
            needed.insert(name);
        }
    }
    // A set ignores order and repeats of DT_NEEDED entries.
    EXPECT_EQ(needed, (std::set<std::string>{"libc.so.6", "libm.so.6"}));
}

}  // namespace
