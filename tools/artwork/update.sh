#!/usr/bin/env bash
# SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
# Remakes the generated artwork from the pinned npm packages of package-lock.json: the Oxanium font
# files (assets/fonts/), the theme's seed colour schemes (src/app/theme/lumora_seed_schemes.h), the
# icons and the logo. The results are committed, so that a build needs no network.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"
npm ci --no-audit --no-fund --loglevel=error
node convert_fonts.mjs
node generate_seed_schemes.mjs
./draw_artwork.sh
