/*
 * Runs a fuzz target over a checked-in corpus as an ordinary program: every
 * file of the folders (or every file) named on the command line is read and
 * given to LLVMFuzzerTestOneInput once. A fault shows as a crash or a
 * sanitizer report; a clean run prints how many inputs it took and exits 0.
 */
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

/* Reads a whole file; false when it cannot be read. */
static bool
ReadFile(const std::string &path, std::vector<uint8_t> *contents)
{
    FILE *file = fopen(path.c_str(), "rb");
    uint8_t chunk[4096];
    size_t got;
    bool ok;

    if (file == NULL) {
        return false;
    }
    contents->clear();
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        contents->insert(contents->end(), chunk, chunk + got);
    }
    ok = ferror(file) == 0;
    fclose(file);
    return ok;
}

/* The regular files of a folder, sorted so that runs are repeatable. */
static bool
ListFolder(const std::string &folder, std::vector<std::string> *paths)
{
    DIR *dir = opendir(folder.c_str());
    struct dirent *entry;
    struct stat status;
    std::vector<std::string> found;
    std::string path;

    if (dir == NULL) {
        return false;
    }
    while ((entry = readdir(dir)) != NULL) {
        path = folder + "/" + entry->d_name;
        if (entry->d_name[0] != '.' && stat(path.c_str(), &status) == 0 &&
            S_ISREG(status.st_mode)) {
            found.push_back(path);
        }
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    paths->insert(paths->end(), found.begin(), found.end());
    return true;
}

int
main(int argc, char **argv)
{
    std::vector<std::string> paths;
    std::vector<uint8_t> contents;
    struct stat status;
    int i;

    if (argc < 2) {
        fprintf(stderr, "usage: %s CORPUS-FOLDER-OR-FILE...\n", argv[0]);
        return 2;
    }
    for (i = 1; i < argc; i++) {
        if (stat(argv[i], &status) == 0 && S_ISDIR(status.st_mode)) {
            if (!ListFolder(argv[i], &paths)) {
                fprintf(stderr, "%s: cannot list %s\n", argv[0], argv[i]);
                return 1;
            }
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (paths.empty()) {
        fprintf(stderr, "%s: no inputs\n", argv[0]);
        return 1;
    }
    for (const std::string &path : paths) {
        if (!ReadFile(path, &contents)) {
            fprintf(stderr, "%s: cannot read %s\n", argv[0], path.c_str());
            return 1;
        }
        /* A copy of exactly the input's size, so that ASan sees a read past it. */
        uint8_t *copy = (uint8_t *)malloc(contents.empty() ? 1 : contents.size());
        if (copy == NULL) {
            return 1;
        }
        if (!contents.empty()) {
            memcpy(copy, contents.data(), contents.size());
        }
        LLVMFuzzerTestOneInput(copy, contents.size());
        free(copy);
    }
    printf("%s: %zu inputs run\n", argv[0], paths.size());
    return 0;
}
