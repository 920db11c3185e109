# One compiler cache for every clone and build on this machine: with the source folder as
# base, ccache hashes paths relative to it and leaves the folder's own name out. Sourced from
# the repository's root.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
if ccache -p 2>/dev/null | grep -q '^(default) max_size'; then
  export CCACHE_MAXSIZE=5G
fi
