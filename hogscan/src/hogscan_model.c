/* Filter models: descriptor counts and addresses, and the check that every part fits its root. */
#include <endian.h>
#include <string.h>

#include "hogscan_internal.h"

/* The header is copied out rather than read through a cast, so the model may start at any byte;
   the caller must supply at least its 4 bytes. */
static struct od_model_header read_header(const void* model) {
    struct od_model_header header;
    memcpy(&header, model, sizeof(header));
    return header;
}

static size_t descriptor_count(struct od_model_header header) {
    size_t nr = header.nr_bits & OD_MODEL_NR_MASK;
    /* Descriptors lie in the order na, nb, nr roots, then two parts per root, hence 3 x nr. For
       example, na 1, nb 0 and nr 1 give 4 descriptors, so the model spans 4 + 4 x 12 = 52 bytes. */
    return (size_t)header.na + header.nb + 3 * nr;
}

/* The group/size word and the position of descriptor `index`. */
static void read_descriptor(const void* model, size_t index, unsigned* group, unsigned* size,
                            unsigned* position) {
    struct od_filter_desc desc;
    /* Descriptor `index` starts at 4 + index x 12. Nothing here checks the index, so callers keep
       it below the header's count and inside bytes they hold. */
    memcpy(&desc, (const unsigned char*)model + OD_MODEL_DESC_OFFSET + index * sizeof(desc),
           sizeof(desc));
    /* The word is little-endian in the model, so it is brought to host order before the group and
       size bits are cut out. */
    const unsigned shape = le16toh(desc.shape);
    *group = OD_FILTER_GROUP(shape);
    *size = OD_FILTER_SIZE(shape);
    *position = OD_FILTER_POSITION(desc.position_bits);
}

size_t hogscan_model_length(const void* model) {
    return OD_MODEL_DESC_OFFSET +
           descriptor_count(read_header(model)) * sizeof(struct od_filter_desc);
}

int hogscan_check_model(const void* model, size_t length) {
    /* Length is tested against 4 before the header is read, and against the counted span before
       any descriptor is read. After this, every read below stays inside `length`. */
    if (model == NULL || length < OD_MODEL_DESC_OFFSET || hogscan_model_length(model) > length) {
        return 0;
    }
    const struct od_model_header header = read_header(model);
    const size_t base = (size_t)header.na + header.nb;
    const size_t nr = header.nr_bits & OD_MODEL_NR_MASK;
    for (size_t root = 0; root < nr; ++root) {
        unsigned group, root_size, position;
        read_descriptor(model, base + root, &group, &root_size, &position);
        /* Signed arithmetic lets the bound go negative instead of wrapping. For a root of size 3
           the limit is 8, so a part of size 2 needs a position below 8 - 2 - 1 = 5; positions 4
           and 1 pass. A root of size 0 with a part of size 15 gives -14, which rejects every
           position. */
        const int limit = 2 * ((int)root_size + 1);
        for (size_t part = 0; part < 2; ++part) {
            unsigned part_size, part_position;
            /* Root r's parts sit at base + nr + 2r and the one after it; the group read here is
               not used. */
            read_descriptor(model, base + nr + 2 * root + part, &group, &part_size, &part_position);
            if ((int)part_position >= limit - (int)part_size - 1) {
                return 0;
            }
        }
    }
    /* A model with nr 0 has no root to check and passes once it fits in `length`. */
    return 1;
}

/* Each flag bit adds its own count independently, and parts count two per root. The result is a
   number of descriptors, not bytes, and the model's length is not checked. */
OD_EXPORT int od_nfilters(const void* model, unsigned int flags) {
    if (model == NULL) {
        return 0;
    }
    const struct od_model_header header = read_header(model);
    const int nr = header.nr_bits & OD_MODEL_NR_MASK;
    int sum = 0;
    if (flags & OD_FILTERS_B) {
        sum += header.nb;
    }
    if (flags & OD_FILTERS_A) {
        sum += header.na;
    }
    if (flags & OD_FILTERS_ROOTS) {
        sum += nr;
    }
    if (flags & OD_FILTERS_PARTS) {
        sum += 2 * nr;
    }
    return sum;
}

OD_EXPORT const void* od_filter(const void* model, int index) {
    /* The index is bounded only by the header's counts; no buffer length is known here. */
    if (model == NULL || index < 0 || (size_t)index >= descriptor_count(read_header(model))) {
        return NULL;
    }
    return (const unsigned char*)model + OD_MODEL_DESC_OFFSET +
           (size_t)index * sizeof(struct od_filter_desc);
}

OD_EXPORT int od_filter_group(const void* model, int index) {
    if (od_filter(model, index) == NULL) {
        /* -1 marks a null model or an index outside the counts; otherwise the group lies in 0-15. */
        return -1;
    }
    unsigned group, size, position;
    read_descriptor(model, (size_t)index, &group, &size, &position);
    return (int)group;
}

OD_EXPORT int od_verify_filters(const void* model) {
    /* The model is measured by its own counts, so the length test always holds and only the
       position rule can fail. The caller vouches that those bytes exist. */
    return model != NULL && hogscan_check_model(model, hogscan_model_length(model));
}
