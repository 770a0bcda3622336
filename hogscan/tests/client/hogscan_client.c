/* A program that uses libhogscan through its public header only, as a camera process would:
 * init, vmem, model load, a two-pass run, a walk over the detector's result list, exit. Prints one
 * line per step on standard output; exits 0 when every step succeeded.
 *
 *   hogscan_client <result count>
 */
#include <hogscan.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A model of one a filter, one root of size 3 and its two parts (positions 4 and 1, size 2). */
static void write_model(unsigned char* model) {
    memset(model, 0, 4 + 4 * 12);
    model[0] = 1; /* na */
    model[2] = 1; /* nr */
    unsigned char* root = model + 4 + 12;
    root[1] = 3 << 3; /* size 3 in bits 11-14 */
    for (int part = 0; part < 2; ++part) {
        unsigned char* desc = model + 4 + 24 + 12 * part;
        desc[1] = 2 << 3;                               /* size 2 */
        desc[6] = (unsigned char)((part ? 1 : 4) << 2); /* position */
    }
}

static void print_entry(const struct od_result* entry, void* user) {
    uint32_t value;
    memcpy(&value, entry, sizeof(value));
    printf(" 0x%x", value);
    ++*(int*)user;
}

int main(int argc, char** argv) {
    const int count = argc > 1 ? atoi(argv[1]) : 16;
    const uint32_t model_length = 4 + 4 * 12;
    const uint32_t results_length = 2 * (uint32_t)count * 8;
    int ok = 1;

    printf("init=%d\n", od_init());
    const int model = od_vmem_alloc(model_length, 0);
    const int results = od_vmem_alloc(results_length, 2);
    printf("vmem=%d,%d\n", model, results);
    if (model <= 0 || results <= 0) {
        return 1;
    }
    unsigned char* model_map = od_vmem_mmap((uint32_t)model, model_length);
    if (model_map == NULL) {
        return 1;
    }
    write_model(model_map);
    printf("verify=%d filters=%d\n", od_verify_filters(model_map), od_nfilters(model_map, 0xF));
    od_vmem_munmap(model_map, model_length);

    const int loaded = od_load((uint32_t)model, 7, model_length, 0, 0, 0);
    printf("load=%d\n", loaded);
    ok = ok && loaded == 0;

    struct od_run_params passes[2];
    memset(passes, 0, sizeof(passes));
    passes[0].hog_vmem = (uint32_t)results;
    passes[0].hog_mask = od_hogmap_mask(0, 0);
    passes[1] = passes[0];
    passes[1].hog_mask = od_hogmap_mask(0, 1);
    passes[1].t60_last = 1;
    const int ran = od_run(passes, 2, count);
    printf("run=%d\n", ran);
    ok = ok && ran == 0;

    const struct od_result* list = od_vmem_mmap((uint32_t)results, results_length);
    if (list == NULL) {
        return 1;
    }
    int seen = 0;
    printf("walk:");
    const int visited = od_result_iterate(
        list, count, OD_RESULTS_FIRST_HALF | OD_RESULTS_SECOND_HALF, print_entry, &seen);
    printf(" visited=%d\n", visited);
    ok = ok && visited == seen;
    od_vmem_munmap((void*)list, results_length);

    const int freed = od_vmem_free((uint32_t)model) | od_vmem_free((uint32_t)results);
    const int closed = od_exit();
    printf("free=%d exit=%d\n", freed, closed);
    return ok && freed == 0 && closed == 1 ? 0 : 1;
}
