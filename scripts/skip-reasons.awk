# Reads ctest's LastTest.log and prints one line per skipped GoogleTest test: "NAME: reason".
# GoogleTest writes a skip as
#   path/File.cpp:41: Skipped
#   the reason, one or more lines
#   [  SKIPPED ] Suite.Name (0 ms)
# A skip with nothing between those two lines is printed with "<no reason given>".
function flush_reason(name) {
    gsub(/^[[:space:]]+|[[:space:]]+$/, "", reason)
    printf "%s: %s\n", name, (reason == "" ? "<no reason given>" : reason)
}
/^[0-9]+\/[0-9]+ Testing: / { test = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", test); in_skip = 0; next }
/: Skipped$/ { in_skip = 1; reason = ""; next }
/^\[  SKIPPED \] / {
    if (in_skip) {
        name = $0
        sub(/^\[  SKIPPED \] /, "", name)
        sub(/ \([0-9]+ ms\)$/, "", name)
        if (!(name in seen)) {
            seen[name] = 1
            flush_reason(name)
        }
    }
    in_skip = 0
    next
}
in_skip { reason = (reason == "" ? $0 : reason " " $0) }
