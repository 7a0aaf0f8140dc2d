/*
 * Lets the user walk through directories and choose a file whose name fits a DOS mask. A directory
 * is read into a sorted list, and the key loop draws a window of that list and moves the selection
 * within it. Entering a directory or going up reads the new list into a separate vector first, and
 * the current directory, list and selection change only if that succeeded. Choosing a file ends
 * the loop with its path; both ways out of the loop put back the screen area and the cursor's
 * visibility.
 */
#include "ui/picker.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "ui/frame.h"
#include "ui/input.h"
#include "ui/keyboard.h"
#include "ui/text.h"

namespace ui {
namespace {

namespace fs = std::filesystem;

// Folds ASCII letters only, so matching and sorting do not depend on the locale.
char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// One part of a DOS mask against one part of a name: '*' takes the rest, '?' any
// character or none at the end.
bool partMatches(std::string_view mask, std::string_view part) {
    std::size_t i = 0;
    for (; i < mask.size(); ++i) {
        // Whatever follows the star in this part is ignored: "A*Z" matches "ABC".
        if (mask[i] == '*') return true;
        if (mask[i] == '?') continue;
        if (i >= part.size() || fold(mask[i]) != fold(part[i])) return false;
    }
    // The mask is used up, so a longer part fails: "AB?" matches "AB" and "ABC" but not "ABCD".
    return part.size() <= mask.size();
}

// Splits at the last dot, so "A.B.C" gives "A.B" and "C". A name whose only dot comes first has no
// extension. The results are views into name and live no longer than its characters.
void splitName(std::string_view name, std::string_view& base, std::string_view& ext) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        base = name;
        ext = {};
    } else {
        base = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
}

struct Entry {
    std::string name{};
    bool directory = false;
};

// Returns false only when the directory can't be opened, and out is then empty. An error part-way
// ends the walk and keeps the entries read so far.
bool listDirectory(const FilePicker& p, const fs::path& dir, std::vector<Entry>& out) {
    out.clear();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return false;
    std::vector<Entry> dirs, files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;  // hidden
        // Kept apart from ec, so that one entry whose type can't be read does not end the walk; it
        // counts as a file.
        std::error_code typeError;
        if (it->is_directory(typeError)) {
            // Directories bypass the mask, and are left out altogether when they may not be
            // entered.
            if (p.allowDirectories) dirs.push_back({name, true});
        } else if (maskMatches(p.mask, name)) {
            files.push_back({name, false});
        }
    }
    // Names differing only in case compare as equal, so their order among themselves is not fixed.
    auto byName = [](const Entry& a, const Entry& b) {
        return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                            [](char x, char y) { return fold(x) < fold(y); });
    };
    std::sort(dirs.begin(), dirs.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    // Added after sorting so that it stays on top. The loop above can't produce a second one,
    // since it skips names starting with a dot.
    if (p.allowDirectories && dir.has_parent_path() && dir != dir.root_path()) out.push_back({"..", true});
    out.insert(out.end(), dirs.begin(), dirs.end());
    out.insert(out.end(), files.begin(), files.end());
    return true;
}

// The slash is for display only; the entry keeps the bare name, from which the path is built.
std::string shownName(const Entry& e) { return e.directory ? e.name + "/" : e.name; }

}  // namespace

// Both parts must match, so "*" accepts "README" but not "A.TXT", while "*.*" accepts both: its
// second star also matches an empty extension.
bool maskMatches(std::string_view mask, std::string_view fileName) {
    std::string_view maskBase, maskExt, base, ext;
    splitName(mask, maskBase, maskExt);
    splitName(fileName, base, ext);
    if (mask.find('.') == std::string_view::npos) maskExt = {};
    return partMatches(maskBase, base) && partMatches(maskExt, ext);
}

std::optional<std::string> pickFile(const FilePicker& p) {
    std::error_code ec;
    fs::path dir = fs::absolute(p.directory.empty() ? "." : p.directory, ec).lexically_normal();
    if (ec) return std::nullopt;
    // Drops a trailing separator. The default "." normalises to a path ending in one, and
    // parent_path() would then merely strip it instead of going up a level.
    if (dir.has_filename() == false && dir != dir.root_path()) dir = dir.parent_path();
    std::vector<Entry> entries;
    // Fails before anything is saved or drawn, so the screen is untouched.
    if (!listDirectory(p, dir, entries)) return std::nullopt;

    const int rows = std::clamp(p.visibleRows, 1, kRows - 2);
    const int width = std::clamp(static_cast<int>(p.title.size()) + 6, 30, kColumns);
    const int left = p.left > 0 ? std::min(p.left, kColumns - width + 1) : (kColumns - width) / 2 + 1;
    // The box is rows + 2 high. With 12 rows on a 25-row screen it is centred at (25 - 12 - 2) / 2
    // + 1 = 6, and a requested top is at most 12.
    const int top = p.top > 0 ? std::min(p.top, kRows - rows - 1) : (kRows - rows - 2) / 2 + 1;
    const int right = left + width - 1, bottom = top + rows + 1;
    // Two columns go to the frame and two to the blanks either side of a name.
    const int inner = width - 4;
    const SavedArea under = saveArea(left, top, right, bottom);
    const Cursor savedCursor = cursor();
    showCursor(false);
    int selected = 1, first = 1;
    std::optional<std::string> result;
    for (;;) {
        const int n = static_cast<int>(entries.size());
        selected = n == 0 ? 0 : std::clamp(selected, 1, n);
        // Moves the window only when the selection has left it: with 12 rows and first at 1,
        // selecting 13 makes first 2. In an empty list selected is 0, and the max below brings
        // first back to 1.
        if (selected < first) first = selected;
        if (selected >= first + rows) first = selected - rows + 1;
        first = std::max(1, first);
        drawBox(left, top, right, bottom, p.frameAttr, p.borderStyle);
        if (!p.title.empty()) drawEdgeTitle(left, right, top, p.frameAttr, p.borderStyle, p.title);
        std::string where = dir.string();
        // Keeps the end of a long path, where the current directory's name is; three of the
        // columns go to the dots.
        if (static_cast<int>(where.size()) > inner) where = "..." + where.substr(where.size() - (inner - 3));
        drawEdgeTitle(left, right, bottom, p.frameAttr, p.borderStyle, where);
        fillArea(left + 1, top + 1, right - 1, bottom - 1, ' ', p.itemAttr);
        for (int i = 0; i < rows && first + i <= n; ++i) {
            const int index = first + i;
            const std::string text = " " + fitTo(shownName(entries[index - 1]), inner) + " ";
            writeText(left + 1, top + 1 + i, index == selected ? p.barAttr : p.itemAttr, text);
        }

        const int k = readKey();
        bool enter = false;
        switch (k) {
            case key::Esc:
            case key::MouseRightButton:
                restoreArea(under);
                showCursor(savedCursor.visible);
                return std::nullopt;
            case key::Enter:
            // Enter does nothing in an empty list, which also keeps the indexing below the switch
            // in range.
            case key::MouseLeftButton: enter = n > 0; break;
            case key::Up:
            case key::MouseUp: selected = std::max(1, selected - 1); break;
            case key::Down:
            case key::MouseDown: selected = std::min(n, selected + 1); break;
            case key::Home: selected = 1; break;
            case key::End: selected = n; break;
            case key::PgUp: selected = std::max(1, selected - rows); break;
            case key::PgDn: selected = std::min(n, selected + rows); break;
            case key::Backspace:
                if (p.allowDirectories && dir != dir.root_path()) {
                    // Read into its own vector, because listDirectory clears its output even when
                    // it fails.
                    std::vector<Entry> up;
                    if (listDirectory(p, dir.parent_path(), up)) {
                        dir = dir.parent_path();
                        entries = std::move(up);
                        selected = first = 1;
                    }
                }
                break;
            default:
                if (isCharacterKey(k) && n > 0) {  // the next name starting with that letter
                    for (int step = 1; step <= n; ++step) {
                        // Starts after the selection and wraps, reaching the selection itself
                        // last: from 4 of 5 the order is 5, 1, 2, 3, 4. Pressing a letter again
                        // therefore steps through the names that share it.
                        const int i = (selected - 1 + step) % n + 1;
                        if (fold(entries[i - 1].name[0]) == fold(static_cast<char>(k))) {
                            selected = i;
                            break;
                        }
                    }
                }
                break;
        }
        if (!enter) continue;
        const Entry chosen = entries[selected - 1];
        if (!chosen.directory) {
            result = (dir / chosen.name).string();
            break;
        }
        // ".." is turned into the parent path rather than appended, so the path shown and returned
        // does not pile up dots.
        const fs::path next = chosen.name == ".." ? dir.parent_path() : dir / chosen.name;
        std::vector<Entry> list;
        // A directory that can't be read leaves the picker where it was.
        if (listDirectory(p, next, list)) {
            dir = next;
            entries = std::move(list);
            selected = first = 1;
        }
    }
    restoreArea(under);
    showCursor(savedCursor.visible);
    return result;
}

}  // namespace ui
