#!/usr/bin/env bash
# Gradescope runs this once, as root, when it builds the autograder's image:
# it installs hashprobe from the kit, and the compilers and interpreters of
# the languages that learners may submit in. Leave out those your course
# does not use.
set -euo pipefail
source=${AUTOGRADER_ROOT:-/autograder}/source
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
  g++ make python3 default-jdk-headless nodejs rustc cargo
install -m 755 "$source/hashprobe" /usr/local/bin/hashprobe
hashprobe --version
