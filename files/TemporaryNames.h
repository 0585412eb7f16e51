// The names of our own files beside the ones we write: made here and
// recognised here, so that what one start leaves the next one can remove,
// and nothing of anyone else's is ever taken for ours. Every one is hidden,
// so NetworkManager never loads it.
#ifndef ORVIK_FILES_TEMPORARYNAMES_H
#define ORVIK_FILES_TEMPORARYNAMES_H

#include <set>
#include <string>

// Every name of ours starts with this.
#define DURABLE_PREFIX ".orvik-"
// A temporary made for a target reached by its own name: this and six
// random letters or digits.
#define DURABLE_TEMP_STEM DURABLE_PREFIX "tmp-"

// The name of a temporary for target (reached as path) before its six random
// characters: ".orvik-tmp-", or beside a file reached through a link
// ".orvik-" and that file's name (cut to fit) and ".", or the stem of a
// temporary of ours. stem holds NAME_MAX + 1 bytes.
void durable_temp_stem(const char* path, const char* target, char* stem);

// Whether the last component of path is a temporary of ours (either form
// above, six random characters and all): a working copy, whose bytes count
// only once whoever renames it into place has synced it.
int durable_is_temporary(const char* path);

// The name the engine's own temporary of target takes: target with its last
// character replaced by '~'. False (and nothing written) for a name ending in
// '~', which would be its own temporary. temp holds strlen(target) + 1 bytes.
int durable_tilde_name(const char* target, char* temp);

namespace durable {

// ".orvik-tmp-" and six ASCII letters or digits: a working copy or temporary.
bool isWorkingCopyName(const std::string& name);

// A temporary made with stem: six random characters, or the engine's own
// temporary of one, its last character replaced by '~'.
bool isTemporaryOf(const std::string& name, const std::string& stem);

// The engine's temporary of a keyfile written outside a save, among the
// names of its directory: the keyfile's name with its last character
// replaced by '~'.
bool isEngineTemporary(const std::string& name, const std::set<std::string>& names);

// A copy an earlier version kept in its save directory: "<name>." and six
// letters or digits.
bool isEarlierSaveCopyName(const std::string& name);

// The earlier version's directory of a save's copies.
extern const char* const kEarlierSaveDirectory;

// A template for mkostemp that makes a temporary of ours in directory.
std::string temporaryTemplateIn(const std::string& directory);

} // namespace durable

#endif
