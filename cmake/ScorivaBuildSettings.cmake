# SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
# Build settings. The defaults name the local demo cloud (project "demo-scoriva", reached through
# the emulators on their usual ports) and no update channel; a build for a real deployment sets
# the project's values and the update host, and empties the two emulator hosts.
set(SCORIVA_FIREBASE_API_KEY "demo-scoriva-api-key" CACHE STRING "Firebase apiKey")
set(SCORIVA_FIREBASE_APP_ID "1:000000000000:web:0000000000000000" CACHE STRING "Firebase appId")
set(SCORIVA_FIREBASE_MESSAGING_SENDER_ID "000000000000" CACHE STRING "Firebase messagingSenderId")
set(SCORIVA_FIREBASE_PROJECT_ID "demo-scoriva" CACHE STRING "Firebase projectId")
set(SCORIVA_FIREBASE_AUTH_DOMAIN "demo-scoriva.firebaseapp.com" CACHE STRING "Firebase authDomain")
set(SCORIVA_FIREBASE_DATABASE_URL "https://demo-scoriva-default-rtdb.firebaseio.com"
    CACHE STRING "Firebase databaseURL (scheme and host, no trailing slash)")
set(SCORIVA_FIREBASE_STORAGE_BUCKET "demo-scoriva.appspot.com" CACHE STRING "Firebase storageBucket")
set(SCORIVA_DEFAULT_AUTH_EMULATOR_HOST "127.0.0.1:9099"
    CACHE STRING "Auth emulator host:port used when FIREBASE_AUTH_EMULATOR_HOST is unset; empty for a real project")
set(SCORIVA_DEFAULT_DATABASE_EMULATOR_HOST "127.0.0.1:9000"
    CACHE STRING "Database emulator host:port used when FIREBASE_DATABASE_EMULATOR_HOST is unset; empty for a real project")
set(SCORIVA_UPDATE_HOST "" CACHE STRING "Update host (manifest at https://{host}/scoriva/dudu/latest.json); empty: no update channel")
set(SCORIVA_UPDATE_PARENT_DOMAIN "" CACHE STRING "Second allowed download host: the update host without its first label")
configure_file("${PROJECT_SOURCE_DIR}/src/core/build_config.h.in"
               "${PROJECT_BINARY_DIR}/src/generated/core/build_config.h" @ONLY)
