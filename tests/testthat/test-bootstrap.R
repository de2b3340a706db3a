# lcboot(): resampling through the future framework, reproducible across
# plans, failures counted, refits made with the fit's own settings.

cosmesis_ph <- function() {
  lcph(Surv(left, right, type = "interval2") ~ treatment, data = cosmesis, resolution = 10)
}

test_that("the same seed gives identical results sequentially and on two workers", {
  fit <- cosmesis_ph()
  nd <- data.frame(treatment = c("RT", "RCT"))
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  set.seed(5)
  seq_run <- lcboot(fit, B = 8, times = c(12, 30), newdata = nd)
  future::plan(future::multisession, workers = 2)
  set.seed(5)
  par_run <- lcboot(fit, B = 8, times = c(12, 30), newdata = nd)
  # The workers loaded tarvemix for the refits but did not attach it.
  on_worker <- future::value(future::future(
    c(loaded = "tarvemix" %in% loadedNamespaces(), attached = "package:tarvemix" %in% search())))
  expect_identical(on_worker, c(loaded = TRUE, attached = FALSE))
  future::plan(future::sequential)
  expect_identical(par_run$replicates, seq_run$replicates)
  expect_identical(par_run$se, seq_run$se)
  set.seed(6)
  other <- lcboot(fit, B = 8, times = c(12, 30), newdata = nd)
  expect_false(identical(other$replicates, seq_run$replicates))
  # An integer seed does not depend on the session's random state.
  a <- lcboot(fit, B = 4, seed = 99L)
  runif(1)
  expect_identical(lcboot(fit, B = 4, seed = 99L)$replicates, a$replicates)

  expect_equal(colnames(seq_run$replicates),
               c("treatmentRCT", "S(12)[1]", "S(12)[2]", "S(30)[1]", "S(30)[2]"))
  expect_equal(unname(seq_run$estimate),
               unname(c(coef(fit), predict(fit, nd, type = "survival", times = c(12, 30)))))
  expect_equal(seq_run$se, apply(seq_run$replicates, 2L, sd))
  expect_true(all(seq_run$lower <= seq_run$upper))
  expect_equal(unname(seq_run$info_se[1L]), unname(sqrt(vcov(fit)[1, 1])))
  expect_equal(seq_run$failed, 0L)
})

test_that("failed refits are counted and reported, not dropped silently", {
  # The level "c" sits in one row: resamples without it cannot estimate
  # its coefficient.
  d <- cosmesis
  d$g <- factor(ifelse(seq_len(nrow(d)) == 7L, "c", ifelse(seq_len(nrow(d)) %% 2L, "a", "b")))
  fit <- lcph(Surv(left, right, type = "interval2") ~ g, data = d, resolution = 10)
  set.seed(1)
  expect_warning(bt <- lcboot(fit, B = 12), "bootstrap refits failed")
  expect_gt(bt$failed, 0L)
  expect_lt(bt$failed, 12L)
  expect_length(bt$errors, bt$failed)
  expect_equal(sum(is.na(bt$replicates[, "gc"])), bt$failed)
  ok <- !is.na(bt$replicates[, 1L])
  expect_equal(bt$se, apply(bt$replicates[ok, ], 2L, sd))
  expect_output(print(bt), paste0("12 resamples, ", bt$failed, " failed"))
  # plot() draws every quantity from the refits that succeeded and leaves the
  # caller's layout as it was.
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  before <- graphics::par("mfrow")
  expect_invisible(plot(bt))
  expect_identical(graphics::par("mfrow"), before)
  expect_invisible(plot(bt, parm = "gc", level = 0.8))
  expect_error(plot(bt, parm = "age"), "`parm` names no bootstrapped quantity: age")
  expect_error(plot(bt, level = 2), "level")
  # Refits that warn (here each stops at its iteration limit) are counted,
  # and print says where their messages are. (One iteration: a resample
  # whose largest time is an event with treatment RCT also fits the
  # baseline ending there with beta = 0, a univariate fit that two
  # iterations can finish.)
  short <- suppressWarnings(lcph(Surv(left, right, type = "interval2") ~ treatment,
                                 data = cosmesis, control = lcph_control(iter.max = 1)))
  set.seed(2)
  bw <- lcboot(short, B = 3)
  expect_equal(bw$warned, 3L)
  expect_match(bw$warnings, "lcph\\(\\) did not converge: iteration limit", all = FALSE)
  expect_output(print(bw), "3 resamples, none failed, 3 with warnings (their messages: $warnings)",
                fixed = TRUE)
  # Every refit failing is an error.
  expect_error(lcboot(fit, B = 3, times = -1), "`times` must not be below 0")
})

test_that("refits use the fit's own settings, rows and data", {
  d <- cosmesis
  d$w <- seq_len(nrow(d))
  # (On this coarse grid without knot moves the reference fit stops short of
  # its maximum, and says so.)
  fit <- suppressWarnings(lcph(Surv(left, right, type = "interval2") ~ treatment, data = d,
                               subset = w > 20, moveKnots = FALSE, resolution = 8))
  task <- tarvemix:::lcph_resample_task(fit)
  # Only what a refit needs travels to the workers: the formula's columns.
  expect_identical(names(task$data), c("left", "right", "treatment"))
  set.seed(1)
  f <- suppressWarnings(tarvemix:::bootstrap_resample_fit(task))
  expect_false(f$moveKnots)
  expect_equal(f$n, fit$n)
  expect_true(all(f$model$treatment %in% fit$model$treatment))
  # Only rows of the subset are drawn: every resampled right end is one of theirs.
  expect_true(all(f$y$right %in% fit$y$right))
  # A fit made inside a function, of data that exists only there, beside a
  # large object: the task holds the data, not the function's frame, and the
  # formula's functions (Surv, factor) are still found when it is refitted.
  inner <- function() {
    local_data <- d[d$w >= 10, ]
    unrelated <- runif(1e6)
    lcph(Surv(left, right, type = "interval2") ~ factor(treatment), data = local_data,
         resolution = 8)
  }
  fit2 <- suppressWarnings(inner())
  task2 <- tarvemix:::bootstrap_task(fit2, 12, NULL, environment())
  expect_lt(length(serialize(task2, NULL)), 20000)
  set.seed(4)
  bt <- lcboot(fit2, B = 3, times = 12)
  expect_equal(bt$failed, 0L)
  expect_equal(colnames(bt$replicates), c("factor(treatment)RCT", "S(12)"))
})

test_that("what goes to the workers holds no function or environment", {
  # A closure or environment among the globals of a future is unserialized
  # while the main session waits on the worker; one of the package's
  # namespace loads the package there, one worker after another.
  holds_env <- function(x) {
    if (is.function(x) || is.environment(x)) return(!identical(x, emptyenv()))
    if (is.list(x) && any(vapply(x, holds_env, logical(1)))) return(TRUE)
    any(vapply(as.list(attributes(x)), holds_env, logical(1)))
  }
  ph <- cosmesis_ph()
  uni <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis)
  tasks <- list(
    ph = tarvemix:::bootstrap_task(ph, 12, data.frame(treatment = "RT"), environment()),
    uni = tarvemix:::bootstrap_task(uni, 12, NULL, environment()))
  for (nm in names(tasks)) expect_false(holds_env(tasks[[nm]]), info = nm)
  # The check itself finds a formula's environment and a function.
  expect_true(holds_env(list(a = 1, f = y ~ x)))
  expect_true(holds_env(list(list(sum))))
  # Nor the function sent with every chunk.
  expect_identical(environment(tarvemix:::run_bootstrap_task), globalenv())
})

test_that("refits use the fit's engine whatever the session's default", {
  withr::local_options(tarvemix.engine = "reference")
  ph <- lcph(Surv(left, right, type = "interval2") ~ treatment, data = cosmesis)
  uni <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis)
  withr::local_options(tarvemix.engine = "newton")
  refit <- function(fit, task) tarvemix:::bootstrap_resample_fit(task(fit))
  set.seed(1)
  expect_identical(refit(ph, tarvemix:::lcph_resample_task)$engine, "reference")
  expect_identical(refit(uni, tarvemix:::lcfit_resample_task)$engine, "reference")
  withr::local_options(tarvemix.engine = "reference")
  nt <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis, engine = "newton")
  expect_identical(refit(nt, tarvemix:::lcfit_resample_task)$engine, "newton")
})

test_that("an lcfit fit is resampled with its weights as frequencies", {
  set.seed(9)
  left <- sample(0:6, 60, replace = TRUE)
  right <- left + sample(1:3, 60, replace = TRUE)
  right[1:8] <- NA
  long <- lcfit(cbind(left, right), support = c(0, Inf), resolution = 40)
  key <- paste(left, right)
  first <- !duplicated(key)
  counts <- as.vector(table(key)[key[first]])
  short <- lcfit(cbind(left[first], right[first]), weights = counts, support = c(0, Inf),
                 resolution = 40)
  set.seed(2)
  a <- lcboot(long, B = 5, times = c(2, 5))
  set.seed(2)
  b <- lcboot(short, B = 5, times = c(2, 5))
  expect_equal(a$replicates, b$replicates)
  expect_equal(colnames(a$replicates), c("S(2)", "S(5)"))
  expect_equal(unname(a$estimate), plc(c(2, 5), long, lower.tail = FALSE))
  expect_true(all(a$replicates > 0 & a$replicates < 1))
  expect_true(all(is.finite(a$info_se)))
  expect_error(lcboot(lcfit(c(1, 2, 4, 5, 7), weights = c(1, 0.5, 1, 1, 1)), B = 3, times = 3),
               "must be whole numbers")
  expect_error(lcboot(long, B = 3), "needs `times`")
})

test_that("progress is signalled once per resample", {
  fit <- cosmesis_ph()
  # progressr reports only where enabled (by default in interactive sessions).
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  steps <- 0L
  withCallingHandlers(
    lcboot(fit, B = 5),
    progression = function(p) if (identical(p$type, "update")) steps <<- steps + p$amount)
  expect_equal(steps, 5L)
})

test_that("lcboot checks its arguments", {
  fit <- cosmesis_ph()
  bad <- list(
    list(quote(lcboot(coef(fit))), "`fit` must be a fit returned by lcph() or lcfit()"),
    list(quote(lcboot(fit, B = 1)), "`B` must be a whole number of at least 2"),
    list(quote(lcboot(fit, B = 2.5)), "`B` must be a whole number"),
    list(quote(lcboot(fit, newdata = data.frame(treatment = "RT"))), "`newdata` needs `times`"),
    list(quote(lcboot(fit, times = 12, newdata = list(treatment = "RT"))),
         "`newdata` must be a data frame with at least one row, not list"),
    list(quote(lcboot(fit, times = 12, newdata = data.frame(treatment = "RT")[0, , drop = FALSE])),
         "`newdata` must be a data frame with at least one row, not one without rows"),
    list(quote(lcboot(fit, level = 2)), "`level` must be one number"),
    list(quote(lcboot(fit, seed = "a")), "`seed` must be TRUE or one integer"),
    list(quote(lcboot(fit, parallel = TRUE)), "lcboot() got `parallel` it does not use"),
    list(quote(lcboot(fit, R = 20)), "lcboot() got `R` it does not use: the number of resamples is `B`")
  )
  for (b in bad) expect_error(eval(b[[1L]]), b[[2L]], fixed = TRUE, info = deparse(b[[1L]]))
})

test_that("confint and summary give the percentile intervals", {
  fit <- cosmesis_ph()
  set.seed(12)
  bt <- lcboot(fit, B = 20, times = 24)
  ci <- confint(bt, level = 0.8)
  expect_equal(rownames(ci), c("treatmentRCT", "S(24)"))
  expect_equal(colnames(ci), c("10 %", "90 %"))
  expect_equal(unname(ci[1, ]), unname(quantile(bt$replicates[, 1], c(0.1, 0.9))))
  expect_equal(confint(bt, 2)[1, ], c(bt$lower[[2]], bt$upper[[2]]), ignore_attr = TRUE)
  expect_error(confint(bt, "x"), "`parm` names no bootstrapped quantity")
  s <- summary(bt)
  expect_equal(colnames(s$table), c("estimate", "boot se", "info se", "lower 95%", "upper 95%"))
  out <- capture.output(print(bt))
  expect_true(any(grepl("^Coefficients:", out)) && any(grepl("^Survival probabilities:", out)))
  expect_true(any(grepl("20 resamples, none failed", out)))
})

test_that("print shows each bootstrapped value to the digits it prints", {
  # Coefficients of different sizes in one column: every printed number must
  # agree with the value to its last printed decimal (no padded zeros).
  d <- methods_data(80, seed = 3)
  d$x1 <- d$x1 * 50
  fit <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d)
  set.seed(4)
  bt <- lcboot(fit, B = 10, times = 6)
  out <- capture.output(print(bt))
  tab <- summary(bt)$table
  for (row in rownames(tab)) {
    line <- out[startsWith(out, paste0(row, " "))]
    expect_length(line, 1L)
    tokens <- strsplit(trimws(substring(line, nchar(row) + 1L)), " +")[[1L]]
    expect_length(tokens, ncol(tab))
    decimals <- nchar(sub("^[^.]*\\.?", "", tokens))
    expect_true(all(abs(as.numeric(tokens) - tab[row, ]) <= 0.5 * 10^-decimals * (1 + 1e-9)),
                label = paste(row, paste(tokens, collapse = " ")))
  }
})
