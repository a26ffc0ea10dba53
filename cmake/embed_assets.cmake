# Turns the skin's image files into constant data of the library:
#   cmake -DASSETS_DIR=... -DOUTPUT=... -DSCALE_FOLDERS=125,150,200 -P embed_assets.cmake
# The 100 % images lie in ASSETS_DIR, each larger scale's in its folder there
# (named by its per-cent figure, in the order of the library's scales). Files
# are taken in name order; their names begin with their image slot.

string(REPLACE "," ";" SCALE_FOLDERS "${SCALE_FOLDERS}")
set(source "// Generated from assets/ by cmake/embed_assets.cmake. Do not edit.\n")
string(APPEND source "#include \"meter/skin.h\"\n\nnamespace {\n")
set(scaled_tables "")
set(scaled_sizes "")
set(percents "")

# Appends the 32 images of `folder` as arrays named `prefix`0..31, and their
# names and sizes to `table` and `sizes`.
function(embed_folder folder prefix)
    file(GLOB images RELATIVE "${folder}" "${folder}/[0-9][0-9]-*.bmp" "${folder}/[0-9][0-9]-*.ico")
    list(SORT images)
    list(LENGTH images count)
    if(NOT count EQUAL 32)
        message(FATAL_ERROR "expected the 32 skin images in ${folder}, found ${count}")
    endif()
    set(table "")
    set(sizes "")
    set(slot 0)
    foreach(image IN LISTS images)
        string(SUBSTRING "${image}" 0 2 number)
        if(NOT number EQUAL slot)
            message(FATAL_ERROR "skin image ${folder}/${image} is not image slot ${slot}")
        endif()
        file(READ "${folder}/${image}" hex HEX)
        string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
        string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
        string(APPEND source "// ${image}\nconst unsigned char ${prefix}${slot}[] = {\n${bytes}\n};\n")
        string(APPEND table "    ${prefix}${slot},\n")
        string(APPEND sizes "    sizeof ${prefix}${slot},\n")
        math(EXPR slot "${slot} + 1")
    endforeach()
    set(source "${source}" PARENT_SCOPE)
    set(table "${table}" PARENT_SCOPE)
    set(sizes "${sizes}" PARENT_SCOPE)
endfunction()

embed_folder("${ASSETS_DIR}" image)
set(unscaled_table "${table}")
set(unscaled_sizes "${sizes}")
string(APPEND scaled_tables "    {\n${table}    },\n")
string(APPEND scaled_sizes "    {\n${sizes}    },\n")
string(APPEND percents "100, ")
foreach(folder IN LISTS SCALE_FOLDERS)
    embed_folder("${ASSETS_DIR}/${folder}" image${folder}_)
    string(APPEND scaled_tables "    {\n${table}    },\n")
    string(APPEND scaled_sizes "    {\n${sizes}    },\n")
    string(APPEND percents "${folder}, ")
endforeach()

string(APPEND source "constexpr int kFolderPercents[] = {${percents}};\n")
string(APPEND source "constexpr bool FoldersFollowTheScales() {\n")
string(APPEND source "    if (sizeof kFolderPercents / sizeof kFolderPercents[0] != kScaleCount)\n        return false;\n")
string(APPEND source "    for (int index = 0; index < kScaleCount; ++index)\n")
string(APPEND source "        if (kFolderPercents[index] != kScaleQuarters[index] * 25)\n            return false;\n")
string(APPEND source "    return true;\n}\n")
string(APPEND source "static_assert(FoldersFollowTheScales(), \"the embedded folders are not the library's scales\");\n")
string(APPEND source "} // namespace\n\nconst unsigned char* const kEmbeddedSkinImages[kSkinImageCount] = {\n${unscaled_table}};\n")
string(APPEND source "\nconst DWORD kEmbeddedSkinImageSizes[kSkinImageCount] = {\n${unscaled_sizes}};\n")
string(APPEND source "\nconst unsigned char* const kEmbeddedScaledSkinImages[kScaleCount][kSkinImageCount] = {\n${scaled_tables}};\n")
string(APPEND source "\nconst DWORD kEmbeddedScaledSkinImageSizes[kScaleCount][kSkinImageCount] = {\n${scaled_sizes}};\n")
# Written whenever this runs, unchanged or not: an output left older than the
# images (a checkout or rebase rewrites their files) would have every build
# embed them again and say it built.
file(WRITE "${OUTPUT}" "${source}")
