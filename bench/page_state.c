/* How the page cache holds a file: in large folios (compound pages) or in
 * small pages.  The file is mapped read-only and every page touched; the
 * physical frame of each page comes from /proc/self/pagemap and its flags
 * from /proc/kpageflags (both need root for the frame numbers).  One line a
 * file:
 *   FILE STATE large=L/P folios=F biggest=B absent=A map=HASH
 * Of an ELF file only the pages that its loadable segments map are looked
 * at and touched (those an exec reads); the rest, debug information and
 * symbols, may come and go without a run noticing.  STATE is large (at
 * least 90 % of those pages in large folios), small (none), mixed, or
 * unknown (no frame numbers: not root); L the pages in large folios, P the
 * pages looked at, F the large folios seen, B the pages of the biggest, A
 * the pages that were not in the page cache before the touch, HASH a hash
 * of the per-page map (head, tail, small).  -m prints the map itself after
 * the line: H a folio's first page, t its other pages, . a small page, and
 * a blank for a page not looked at.
 *
 * With -c the file is first written anew: SRC is copied to DST (through a
 * temporary name and a rename, so a running DST is not in the way) in
 * pieces of BYTES (0: in one write), so that every copy gets the same kind
 * of folios from the same file system.
 *
 * Usage: page_state [-m] FILE...
 *        page_state -c BYTES SRC DST */
#define _GNU_SOURCE
#include <elf.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

enum { KPF_COMPOUND_HEAD = 15, KPF_COMPOUND_TAIL = 16, KPF_THP = 22 };

static int copy(long piece, const char* from, const char* to) {
    int in = open(from, O_RDONLY);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0) return perror(from), 1;
    char* data = malloc(st.st_size ? st.st_size : 1);
    ssize_t got = 0;
    while (data && got < st.st_size) {
        ssize_t n = read(in, data + got, st.st_size - got);
        if (n <= 0) return perror(from), 1;
        got += n;
    }
    close(in);
    char temporary[4096];
    snprintf(temporary, sizeof temporary, "%s.new%ld", to, (long)getpid());
    int out = open(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0755);
    if (!data || out < 0) return perror(temporary), 1;
    if (piece <= 0) piece = st.st_size;
    for (off_t at = 0; at < st.st_size;) {
        size_t want = st.st_size - at < piece ? st.st_size - at : piece;
        ssize_t n = write(out, data + at, want);
        if (n <= 0) return perror(temporary), 1;
        at += n;
    }
    if (close(out) != 0 || rename(temporary, to) != 0) return perror(to), 1;
    free(data);
    return 0;
}

/* Marks in wanted the pages of the loadable segments of the ELF image at
 * (size bytes); any other file keeps every page. */
static void loaded_pages(const unsigned char* at, size_t size, long page, unsigned char* wanted, size_t pages) {
    const Elf64_Ehdr* elf = (const Elf64_Ehdr*)at;
    if (size < sizeof *elf || memcmp(elf->e_ident, ELFMAG, SELFMAG) != 0 || elf->e_ident[EI_CLASS] != ELFCLASS64 ||
        elf->e_phentsize != sizeof(Elf64_Phdr) || elf->e_phoff + (size_t)elf->e_phnum * sizeof(Elf64_Phdr) > size) {
        memset(wanted, 1, pages);
        return;
    }
    memset(wanted, 0, pages);
    const Elf64_Phdr* segment = (const Elf64_Phdr*)(at + elf->e_phoff);
    for (int i = 0; i < elf->e_phnum; ++i) {
        if (segment[i].p_type != PT_LOAD || segment[i].p_filesz == 0) continue;
        size_t first = segment[i].p_offset / page;
        size_t end = (segment[i].p_offset + segment[i].p_filesz + page - 1) / page;
        for (size_t p = first; p < end && p < pages; ++p) wanted[p] = 1;
    }
}

static int state(const char* name, int show_map, int pagemap, int kpageflags) {
    int fd = open(name, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return perror(name), 1;
    long page = sysconf(_SC_PAGESIZE);
    size_t pages = (st.st_size + page - 1) / page;
    if (pages == 0) {
        printf("%s small large=0/0 folios=0 biggest=0 absent=0 map=0\n", name);
        return close(fd), 0;
    }
    unsigned char* at = mmap(NULL, pages * page, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    unsigned char* resident = malloc(pages);
    unsigned char* wanted = malloc(pages);
    char* map = malloc(pages + 1);
    if (at == MAP_FAILED || !resident || !wanted || !map || mincore(at, pages * page, resident) != 0) {
        return perror(name), 1;
    }
    loaded_pages(at, st.st_size, page, wanted, pages);
    size_t absent = 0, looked = 0;
    volatile unsigned char sink = 0;
    for (size_t i = 0; i < pages; ++i) {
        if (!wanted[i]) continue;
        ++looked;
        absent += !(resident[i] & 1);
        sink += at[i * page];
    }
    (void)sink;
    size_t large = 0, folios = 0, biggest = 0, run = 0;
    int known = pagemap >= 0 && kpageflags >= 0;
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < pages && known; ++i) {
        map[i] = ' ';
        if (!wanted[i]) {
            run = 0;
            continue;
        }
        uint64_t entry = 0, flags = 0;
        uintptr_t virtual_page = (uintptr_t)(at + i * page) / page;
        if (pread(pagemap, &entry, 8, virtual_page * 8) != 8 || !(entry >> 63 & 1)) {
            known = 0;
            break;
        }
        uint64_t frame = entry & ((1ull << 55) - 1);
        if (frame == 0 || pread(kpageflags, &flags, 8, frame * 8) != 8) {
            known = 0;
            break;
        }
        char c = '.';
        if (flags >> KPF_COMPOUND_HEAD & 1) c = 'H';
        else if (flags >> KPF_COMPOUND_TAIL & 1) c = 't';
        else if (flags >> KPF_THP & 1) c = 't';
        map[i] = c;
        hash = (hash ^ i) * 1099511628211ull;
        if (c == 'H') {
            ++folios;
            run = 0;
        }
        if (c != '.') {
            ++large;
            if (++run > biggest) biggest = run;
        } else {
            run = 0;
        }
        hash = (hash ^ (unsigned char)c) * 1099511628211ull;
    }
    munmap(at, pages * page);
    if (!known) {
        printf("%s unknown large=?/%zu folios=? biggest=? absent=%zu map=?\n", name, looked, absent);
    } else {
        map[pages] = 0;
        const char* kind = large == 0 ? "small" : large * 10 >= looked * 9 ? "large" : "mixed";
        printf("%s %s large=%zu/%zu folios=%zu biggest=%zu absent=%zu map=%016llx\n", name, kind, large, looked,
               folios, biggest, absent, (unsigned long long)hash);
        if (show_map) printf("%s\n", map);
    }
    free(resident);
    free(wanted);
    free(map);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 5 && strcmp(argv[1], "-c") == 0) return copy(atol(argv[2]), argv[3], argv[4]);
    int show_map = argc > 1 && strcmp(argv[1], "-m") == 0;
    if (argc < 2 + show_map) {
        fprintf(stderr, "usage: page_state [-m] FILE... | page_state -c BYTES SRC DST\n");
        return 2;
    }
    int pagemap = open("/proc/self/pagemap", O_RDONLY);
    int kpageflags = open("/proc/kpageflags", O_RDONLY);
    int status = 0;
    for (int i = 1 + show_map; i < argc; ++i) status |= state(argv[i], show_map, pagemap, kpageflags);
    return status;
}
