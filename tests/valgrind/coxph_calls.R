# LC_CoxPH on small good and malformed calls: a fit with interval-censored
# and exact data, with and without knot moves, without covariates, a start
# that is no distribution, and bad arguments that must come back as NULL.
x <- c(0, 0.5, 1, 1.5, 2, 2.5, 3, 4, Inf)
b <- ifelse(is.finite(x), -x, -Inf)
left <- c(0, 1, 2, 0.5, 3, 1.5, 1, 2.5)
right <- c(1, 1, 3, 2.5, Inf, 1.5, 2, Inf)
z <- cbind(c(0.5, -1, 0.2, 1, 0, -0.3, 0.8, 0.1), c(1, 0, 0, 1, 1, 0, 1, 0))
call <- function(l = left, r = right, gx = x, gb = b, k = c(1L, 8L), mk = FALSE,
                 lm = 0, rm = 0, cv = z) {
  .Call(tarvemix:::C_LC_CoxPH, l, r, gx, gb, k, mk, lm, rm, cv)
}
for (mk in c(FALSE, TRUE)) {
  fit <- call(mk = mk)
  stopifnot(length(fit) == 5, is.finite(fit[[3]]), all(dim(fit[[5]]) == 2 + length(fit[[1]])))
}
none <- call(cv = matrix(numeric(0), length(left), 0))
stopifnot(length(none[[4]]) == 0, all(dim(none[[5]]) == length(none[[1]])))
invisible(call(lm = 0.05, rm = 0.1))
undefined <- call(gb = c(-2, -1.5, -1, -0.5, 0, 0.5, 1, 1.5, 0))
stopifnot(length(undefined) == 5)

bad <- list(list(l = left + 1e-9), list(cv = z[-1, ]), list(cv = c(z)), list(cv = matrix(1L, 8, 2)),
            list(r = right[1:3]), list(gb = b[1:2]), list(k = c(1L, 20L)), list(k = 2L),
            list(k = c(5L, 3L)), list(k = c(1, 8)), list(mk = logical(0)), list(lm = numeric(0)),
            list(gx = numeric(0)), list(l = 0, r = Inf, gx = c(0, Inf), gb = c(0, -Inf),
                                        k = 1:2, cv = matrix(1, 1, 1)))
for (args in bad) stopifnot(is.null(do.call(call, args)))

# Refused calls added with the argument checks: knots at Inf, negative
# mass, huge or NaN covariates, an exact time at a closed last grid point,
# unsorted or NaN grids, inverted and infinite exact observations.
more_bad <- list(list(k = c(1L, 9L)), list(lm = -0.5), list(lm = 0.5, rm = 0.5),
                 list(cv = z * 1e8), list(cv = replace(z, 3, NaN)),
                 list(l = replace(left, 5, 4), r = replace(right, c(5, 8), c(4, 3)), gx = x[-9],
                      gb = b[-9]),
                 list(gx = replace(x, 3:4, c(1.5, 1))), list(gb = replace(b, 4, NaN)),
                 list(l = replace(left, 3, 3), r = replace(right, 3, 2)),
                 list(l = replace(left, 5, Inf), r = replace(right, 5, Inf)))
for (args in more_bad) stopifnot(is.null(do.call(call, args)))

# Data sets on which the fit once failed (NaN Newton steps, recentring into
# a tail beyond exp's range, a knot handed on without a check), through
# lcph(): small versions of each shape.
set.seed(11)
zz <- matrix(rnorm(90), 30, 3, dimnames = list(NULL, c("z1", "z2", "z3")))
strong <- data.frame(time = pmax(1e-4, round(rexp(30) / exp(drop(zz %*% c(-2.8, 2.4, -1.9))), 4)),
                     zz)
for (mk in c(TRUE, FALSE)) {
  f <- suppressWarnings(lcph(Surv(time) ~ z1 + z2 + z3, data = strong, moveKnots = mk))
  stopifnot(is.finite(f$loglik), all(is.finite(coef(f))))
}
set.seed(93)
far <- data.frame(L = c(round(rexp(25), 2), 818.75), x = rnorm(26))
far$R <- far$L + 0.25
far$R[c(3, 9)] <- NA
f <- suppressWarnings(lcph(Surv(L, R, type = "interval2") ~ x, data = far))
stopifnot(is.finite(f$loglik))
set.seed(12)
xr <- rnorm(40)
tr <- rweibull(40, 1.5) / exp(0.5 * xr)
cr <- rexp(40, 0.8)
right_cens <- data.frame(time = round(pmin(tr, cr), 3) + 0.001, status = as.integer(tr <= cr),
                         x = xr)
f <- suppressWarnings(lcph(Surv(time, status) ~ x, data = right_cens, moveKnots = TRUE))
stopifnot(is.finite(f$loglik))
