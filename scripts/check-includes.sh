#!/usr/bin/env bash
# Fails when a folder of src/ includes a header of a folder above it. The folders, lowest first:
# a folder may include its own headers and those of any folder before it in this list.
set -euo pipefail

layers=(sim common records link protocol unit display battery notify power commands server monitor ui app)

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../src" && pwd)
declare -A rank
for i in "${!layers[@]}"; do
    rank[${layers[$i]}]=$i
done

status=0
for folder in "$src"/*/; do
    folder=$(basename "$folder")
    if [[ -z ${rank[$folder]+set} ]]; then
        echo "check-includes: src/$folder is in no layer; add it to the list in $0" >&2
        status=1
        continue
    fi
    while IFS=: read -r file line include; do
        target=${include#*\"}
        target=${target%%/*}
        [[ -n ${rank[$target]+set} ]] || continue # Qt, the C++ library, generated files
        if ((rank[$target] > rank[$folder])); then
            echo "${file#"$src"/}:$line: $folder includes $target, which is above it: ${include//[[:space:]]/ }" >&2
            status=1
        fi
    done < <(grep -rnE '^\s*#\s*include\s+"[a-z_]+/' "$src/$folder" || true)
done
if ((status == 0)); then
    echo "check-includes: every include points down (${layers[*]})"
fi
exit "$status"
