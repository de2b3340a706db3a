# Bad input to lcph(): every case must stop with a message that names the
# fault, before anything reaches the native fit.

good <- data.frame(
  left = c(0, 2, 4, 1, 3, 5, 2, 6, 1, 4),
  right = c(3, 5, NA, 4, 6, NA, 7, NA, 2, 8),
  x1 = c(0, 1, 0, 1, 0, 1, 0, 1, 1, 0),
  x2 = c(0.5, -1.2, 0.3, 1.1, -0.4, 0.9, -0.7, 0.2, 1.5, -1.0),
  g = factor(c("a", "b", "c", "a", "b", "c", "a", "b", "c", "a"))
)

with_row <- function(d, col, row, value) {
  d[[col]][row] <- value
  d
}

bad_cases <- list(
  list(what = "numeric response",
       call = quote(lcph(left ~ x1, data = good)),
       error = "response of `formula` must be a Surv object, not numeric"),
  list(what = "no response",
       call = quote(lcph(~ x1, data = good)),
       error = "`formula` has no response"),
  list(what = "not a formula",
       call = quote(lcph(good)),
       error = "`formula` must be a formula with a Surv response, not data.frame"),
  list(what = "counting-process Surv",
       call = quote(lcph(Surv(left, left + 1, rep(1, 10)) ~ x1, data = good)),
       error = paste("type \"counting\", \\(start, stop\\] times: delayed entry or",
                     "time-varying covariates, which the log-concave fits do not support")),
  list(what = "competing risks",
       call = quote(lcph(Surv(left + 1, factor(x1 + 1, labels = c("cens", "death"))) ~ x2,
                         data = good)),
       error = "type \"mright\", a multi-state or competing-risks response, which"),
  list(what = "time below 0 (interval)",
       call = quote(lcph(Surv(left, right, type = "interval2") ~ x1,
                         data = with_row(good, "left", 4, -1))),
       error = "survival times must not be below 0: row 4 has \\[-1, 4\\]"),
  list(what = "time below 0 (right-censored)",
       call = quote(lcph(Surv(left, rep(1, 10)) ~ x1, data = with_row(good, "left", 2, -0.5))),
       error = "must not be below 0: row 2"),
  list(what = "left above right",
       call = quote(lcph(Surv(left, right, type = "interval2") ~ x1,
                         data = with_row(good, "right", 7, 1))),
       error = "left end lies above the right end in row 7"),
  list(what = "left-censored at time 0",
       call = quote(lcph(Surv(left, right, type = "interval2") ~ x1,
                         data = with_row(with_row(good, "left", 1, NA), "right", 1, 0))),
       error = paste("observation 1 censored at the support bound 0 from the left: an interval",
                     "of zero width has probability zero; if the event was seen at 0, code it",
                     "as exact")),
  list(what = "several left-censored at time 0: all rows named",
       call = quote(lcph(Surv(left, right, type = "interval2") ~ x1,
                         data = with_row(with_row(with_row(with_row(good, "left", 3, NA),
                                                           "right", 3, 0), "left", 6, NA),
                                         "right", 6, 0))),
       error = "observation 3 censored at the support bound 0 from the left; so is observation 6:"),
  list(what = "every time right-censored",
       call = quote(lcph(Surv(left, rep(0, 10)) ~ x1, data = good)),
       error = paste("every observation right-censored while the support is unbounded above:",
                     "any distribution above the largest censoring time")),
  list(what = "every time left-censored",
       call = quote(lcph(Surv(left + 1, rep(0, 10), type = "left") ~ x1, data = good)),
       error = "every observation left-censored: any distribution below the smallest"),
  list(what = "missing covariate kept by na.pass",
       call = quote(lcph(Surv(left, right, type = "interval2") ~ x1 + x2,
                         data = with_row(good, "x2", 5, NA), na.action = na.pass)),
       error = "covariate `x2` is missing in row 5"),
  list(what = "missing covariate refused by na.fail",
       call = quote(lcph(Surv(left, right, type = "interval2") ~ x1 + x2,
                         data = with_row(good, "x2", 5, NA), na.action = na.fail)),
       error = "missing values"),
  list(what = "infinite covariate",
       call = quote(lcph(Surv(left, right, type = "interval2") ~ x2,
                         data = with_row(good, "x2", 3, Inf))),
       error = "covariate `x2` is not finite in row 3"),
  list(what = "too few observations",
       call = quote(lcph(Surv(left, right, type = "interval2") ~ x1 + x2 + g,
                         data = good[1:5, ])),
       error = "too few observations: 5 for 4 coefficients; the fit needs at least 6"),
  list(what = "weights",
       call = quote(lcph(Surv(left, right, type = "interval2") ~ x1, data = good,
                         weights = rep(1, 10))),
       error = "takes no `weights`"),
  list(what = "unknown argument",
       call = quote(lcph(Surv(left, right, type = "interval2") ~ x1, data = good,
                         method = "x")),
       error = "got `method` it does not use"),
  # Values that exist only as columns of `data`: refused by name, unevaluated.
  list(what = "offset naming a column",
       call = quote(lcph(Surv(left, right, type = "interval2") ~ x1, data = good,
                         offset = x2)),
       error = "got `offset` it does not use"),
  list(what = "weights naming a column",
       call = quote(lcph(Surv(left, right, type = "interval2") ~ x1, data = good,
                         weights = x2)),
       error = "takes no `weights`: the proportional-hazards model has no observation weights"),
  list(what = "one-level factor",
       call = quote(lcph(Surv(left, right, type = "interval2") ~ x1 + g, data = good,
                         subset = g == "b")),
       error = "covariate `g` takes the single value \"b\" in the observations used"),
  list(what = "one-value character covariate through a conversion",
       call = quote(lcph(Surv(left, right, type = "interval2") ~ x1 + factor(h),
                         data = transform(good, h = "k"))),
       error = "covariate `factor\\(h\\)` takes the single value \"k\""),
  list(what = "penalised spline",
       call = quote(lcph(Surv(left, right, type = "interval2") ~ pspline(x2), data = good)),
       error = "uses pspline\\(\\), which lcph\\(\\) does not support"),
  list(what = "ridge, inside an interaction",
       call = quote(lcph(Surv(left, right, type = "interval2") ~ x1 + ridge(x2):x1,
                         data = good)),
       error = "uses ridge\\(\\)"),
  list(what = "moveKnots not a flag",
       call = quote(lcph(Surv(left, right, type = "interval2") ~ x1, data = good,
                         moveKnots = "yes")),
       error = "`moveKnots` must be TRUE or FALSE"),
  list(what = "strata",
       call = quote(lcph(Surv(left, right, type = "interval2") ~ x1 + strata(g),
                         data = good)),
       error = "uses strata\\(\\), which lcph\\(\\) does not support"),
  list(what = "cluster, with the package prefix",
       call = quote(lcph(Surv(left, right, type = "interval2") ~ x1 + survival::cluster(g),
                         data = good)),
       error = "uses cluster\\(\\)"),
  list(what = "offset",
       call = quote(lcph(Surv(left, right, type = "interval2") ~ x1 + offset(x2),
                         data = good)),
       error = "uses offset\\(\\)"),
  # Surv() ends that no fit can use, named by the data's row names (row 2
  # is gone: na.action dropped it for its missing covariate).
  list(what = "an event at Inf",
       call = quote(lcph(Surv(time, event) ~ x2,
                         data = transform(with_row(good, "x2", 2, NA),
                                          time = replace(left + 1, 7, Inf), event = 1))),
       error = "`formula` has an infinite event time in row 7$"),
  list(what = "censored at Inf",
       call = quote(lcph(Surv(time, event) ~ x2,
                         data = transform(with_row(good, "x2", 2, NA),
                                          time = replace(left + 1, 9, Inf),
                                          event = replace(rep(1, 10), 9, 0)))),
       error = "`formula` has no finite end in row 9$"),
  list(what = "a single finite end",
       call = quote(lcph(Surv(rep(5, 10), c(1, rep(0, 9))) ~ x1, data = good)),
       error = "single finite end")
)

test_that("bad input gives an error naming the fault", {
  for (case in bad_cases) {
    expect_error(eval(case$call), case$error, info = case$what)
  }
})

test_that("a native NULL becomes an error carrying the native message", {
  grid <- c(0, 0.5, 1, 1.5, 2, 3, Inf)
  x <- matrix(c(0, 1), 2L, 1L)
  # 0.75 is no grid position: the native fit refuses the call.
  expect_error(
    lcph_native(c(0.75, 1), c(2, Inf), grid, c(-1, -1, -1, -1, -1, -2, -Inf),
              c(1L, 6L), TRUE, x),
    "proportional-hazards fit failed: LC_CoxPH: observation 1 has an end \\(0.75\\)")
  expect_error(
    lcph_native(c(0, 1), c(2, Inf), grid, c(-1, -1, -1, -1, -1, -2, -Inf),
              c(1L, 6L), TRUE, matrix(0, 3L, 1L)),
    "LC_CoxPH: argument 'covarMat' has 3 rows for 2 observations")
})
