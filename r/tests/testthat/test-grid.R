# Where NA goes: the rows of lost fields with lost = "na", the gaze and pupil values of samples
# without a recognised pupil with invalid = "na"; everything else as stored.
lossy <- c("lossy_zaltor.eyd", "lossy_zaltor_binocular.eyd", "lossy_mirvex.dat", "lossy_vistrel.csv")

test_that("the rate grid adds the lost fields as NA rows between the stored ones", {
  for (name in lossy) {
    path <- fixture(name)
    stored <- kiv_read(path)
    grid <- kiv_read(path, lost = "na")
    lost_fields <- sum(kiv_events(path)$value[kiv_events(path)$kind == "lost"])
    expect_true(lost_fields > 0, label = paste(name, "has lost fields"))
    expect_identical(sum(grid$lost), as.integer(lost_fields), label = paste(name, "lost rows"))
    expect_identical(nrow(grid), nrow(stored) + sum(grid$lost), label = name)
    kept <- grid[!grid$lost, setdiff(names(grid), "lost")]
    expect_identical(as.list(kept), as.list(stored), label = paste(name, "stored rows"))
    expect_false(anyNA(grid$recording_time), label = paste(name, "recording_time"))
    expect_true(all(diff(grid$recording_time) > 0), label = paste(name, "recording_time grows"))
    # A value the tracker did not give is NA in every column that does not tell the row's place or time.
    gaze <- grep("gaze|pupil_diam|PUPIL|EYE_POS", names(grid), value = TRUE)
    expect_true(length(gaze) > 0, label = paste(name, "gaze columns"))
    for (column in gaze) expect_true(all(is.na(grid[[column]][grid$lost])), label = paste(name, column))
  }
})

test_that("invalid samples lose their gaze and pupil values, and nothing else", {
  for (name in c(lossy, "mirvex_binocular.dat")) {
    path <- fixture(name)
    stored <- kiv_read(path)
    marked <- kiv_read(path, invalid = "na")
    recognition <- grep("pupil_recogn$", names(stored), value = TRUE)
    expect_true(length(recognition) > 0, label = name)
    unrecognised <- Reduce(`|`, lapply(recognition, function(r) !stored[[r]]))
    expect_true(any(unrecognised), label = paste(name, "has unrecognised samples"))
    changed <- 0
    for (column in names(stored)) {
      became_na <- is.na(marked[[column]]) & !is.na(stored[[column]])
      expect_identical(marked[[column]][!became_na], stored[[column]][!became_na], label = paste(name, column))
      if (any(became_na)) {
        changed <- changed + 1
        expect_true(all(unrecognised[became_na]), label = paste(name, column, "NA only where a pupil is not recognised"))
      }
      expect_identical(typeof(marked[[column]]), typeof(stored[[column]]), label = paste(name, column, "type"))
    }
    expect_true(changed > 0 && !any(recognition %in% names(which(sapply(names(stored), function(c)
      any(is.na(marked[[c]]) & !is.na(stored[[c]])))))), label = name)
  }
})
